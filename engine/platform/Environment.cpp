/*
 * Copies the text getenv points at, so later environment changes cannot alter the result.
 */
#include "engine/platform/Environment.h"

#include <cstdlib>

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
