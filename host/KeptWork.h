#pragma once

#include <optional>
#include <string>

// What a successful clean leaves beside the engine's work files, so that a
// remix can ask the engine for the same files: the engine finds the dry track
// by the speed, and records neither the speed nor the input itself.
struct KeptWork {
  std::string input;  // fullPath of the input the work directory was chosen for
  double speed = 1.0;
};

// Written after a clean succeeded; forgotten before a new clean starts, so a
// clean that fails or is stopped half way leaves nothing to remix.
void keepWork(const std::string& workDirectory, const KeptWork& work);
void forgetWork(const std::string& workDirectory);

// What a clean kept in the directory; nothing when there is no readable record.
std::optional<KeptWork> keptWork(const std::string& workDirectory);
