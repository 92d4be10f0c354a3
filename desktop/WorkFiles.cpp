/*
 * Finds, prepares and clears the files the engine leaves in a work directory, with the blends for
 * listening in a "listen" folder of their own.
 */
#include "desktop/WorkFiles.h"

#include <filesystem>

#include "engine/protocol/WorkFiles.h"

namespace fs = std::filesystem;

std::string dryTrack(const std::string& workDirectory, double speed) { return dryTrackPath(workDirectory, speed); }

std::string enhancedTrack(const std::string& workDirectory) { return workFilePath(workDirectory, afterWavName); }

std::string freshListeningFolder(const std::string& workDirectory) {
  const fs::path folder = fs::path(workDirectory) / "listen";
  // A player may still hold the last blend open; on Linux it keeps its copy.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void removeEngineWork(const std::string& workDirectory) {
  // With an error code, remove does not throw, so one failure does not keep the remaining files
  // from being removed.
  std::error_code ignored;
  for (const char* name : workFileNames) {
    fs::remove(fs::path(workDirectory) / name, ignored);
  }
  fs::remove_all(fs::path(workDirectory) / "listen", ignored);
}
