/*
 * Fills an EngineCall from the host's options and one file's paths, and lets engineArguments turn
 * it into the argument list. It also decides whether two files of a batch would get results of the
 * same name in one folder, the case for which the callers' `wholeName` exists.
 */
#include "host/client/EngineArguments.h"

#include <filesystem>

#include "engine/protocol/EngineCommandLine.h"
#include "host/client/Locations.h"

namespace fs = std::filesystem;

namespace {

EngineCall common(const std::string& command, const HostOptions& options, const std::string& file,
                  const std::string& workDirectory, double speed, bool wholeName) {
  EngineCall call;
  call.command = command;
  call.input = file;
  call.workDir = workDirectory;
  call.speed = speed;
  call.mix = options.mix;
  call.exportKind = options.exportKind;
  call.outputDir = options.outputDir;
  // Without the flag the field keeps the default of EngineCall.
  if (wholeName) call.outputName = outputNameWord::file;
  return call;
}

// Where the file's result goes, as one text for one folder.
std::string resultFolder(const HostOptions& options, const std::string& file) {
  if (options.outputDir) return fullPath(*options.outputDir);
  // Made absolute first, because a bare name such as "a.mp3" has an empty parent path.
  return fullPath(fs::absolute(file).parent_path().string());
}

}  // namespace

std::vector<std::string> processArguments(const HostOptions& options, const std::string& file,
                                          const std::string& workDirectory, const std::string& weights,
                                          bool wholeName) {
  EngineCall call = common(commandWord::process, options, file, workDirectory, options.speed, wholeName);
  // Only process sets the weights; a mix call leaves them at their default.
  call.weights = weights;
  return engineArguments(call);
}

std::vector<std::string> mixArguments(const HostOptions& options, const std::string& file,
                                      const std::string& workDirectory, double speed, bool wholeName) {
  return engineArguments(common(commandWord::mix, options, file, workDirectory, speed, wholeName));
}

bool sharesStem(const HostOptions& options, const std::string& file) {
  const fs::path name = fs::path(file).filename();
  const std::string folder = resultFolder(options, file);
  for (const std::string& other : options.files) {
    const fs::path otherName = fs::path(other).filename();
    // Equal names are passed over, which also skips the file itself in the list. stem() drops the
    // last extension only: a.mp3 and a.m4a share "a", but a.b.mp3 has "a.b" and does not match
    // them. The folder is compared last, so paths are resolved only for files whose stems agree.
    if (otherName != name && otherName.stem() == name.stem() && resultFolder(options, other) == folder) return true;
  }
  return false;
}
