#include "desktop/WorkFiles.h"

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

std::string dryTrack(const std::string& workDirectory, double speed) {
  // The engine's own test of a speed change.
  const bool retimed = std::fabs(speed - 1.0) >= 1e-6;
  return (fs::path(workDirectory) / (retimed ? "before.wav" : "original.wav")).string();
}

std::string enhancedTrack(const std::string& workDirectory) {
  return (fs::path(workDirectory) / "after.wav").string();
}

std::string freshListeningFolder(const std::string& workDirectory) {
  const fs::path folder = fs::path(workDirectory) / "listen";
  // A player may still hold the last blend open; on Linux it keeps its copy.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void removeEngineWork(const std::string& workDirectory) {
  std::error_code ignored;
  for (const char* name : {"original.wav", "before.wav", "after.wav", "clean_stereo.wav"}) {
    fs::remove(fs::path(workDirectory) / name, ignored);
  }
  fs::remove_all(fs::path(workDirectory) / "listen", ignored);
}
