#include "platform/Environment.h"

// The process's environment through POSIX getenv and setenv, as on macOS.

#include <cerrno>
#include <cstdlib>
#include <system_error>

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnvironmentValue(const std::string& name, const std::string& value) {
  // The 1 replaces a value that is already set.
  if (setenv(name.c_str(), value.c_str(), 1) != 0) throw std::system_error(errno, std::generic_category(), "setenv");
}
