#include "platform/TemporaryDirectory.h"

// POSIX mkdtemp under the system's temporary directory, as on macOS.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  const std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "make a directory like " + pattern);
  path_ = name.data();
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;  // a directory someone else emptied is no failure here
  std::filesystem::remove_all(path_, ignored);
}
