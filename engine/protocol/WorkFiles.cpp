/*
 * Builds work file paths, so callers passing the same directory and speed get the same file.
 */
#include "engine/protocol/WorkFiles.h"

#include <filesystem>

std::string workFilePath(const std::string& workDir, const std::string& name) {
  // An absolute `name` would replace `workDir` instead of extending it.
  return (std::filesystem::path(workDir) / name).string();
}

std::string dryTrackPath(const std::string& workDir, double speed) {
  return workFilePath(workDir, speedDiffersFromOne(speed) ? beforeWavName : originalWavName);
}
