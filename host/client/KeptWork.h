#pragma once

#include <optional>
#include <string>

// What a successful clean leaves beside the engine's work files, so that a
// remix can ask the engine for the same files: the engine finds the dry track
// by the speed, and records neither the speed nor the input itself.
struct KeptWork {
  std::string input;  // fullPath of the input the work directory was chosen for
  double speed = 1.0;
  // The folder of the engine's work files: the clean's run folder inside the
  // file's work directory, or that directory itself for a record written
  // before cleans had run folders of their own.
  std::string directory;
};

// Written, in one step, in the file's work directory after a clean
// succeeded; the work of the file's earlier cleans (finished or not) is then
// removed. A clean that fails or is stopped writes nothing, so the record of
// the last finished one stays, with its files.
void keepWork(const std::string& workDirectory, const KeptWork& work);
void forgetWork(const std::string& workDirectory);

// What a clean kept in the directory; nothing when there is no readable record.
std::optional<KeptWork> keptWork(const std::string& workDirectory);
