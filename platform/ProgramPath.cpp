#include "platform/ProgramPath.h"

#include <filesystem>

std::string programPath() {
  // Linux names the executable in /proc; macOS would ask _NSGetExecutablePath.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string executableDirectory() {
  return std::filesystem::path(programPath()).parent_path().string();
}
