#pragma once

#include <stdexcept>
#include <string>

// The failures the host is meant to understand. `code` is what the host keys on
// ("usage", "missing_file", "extract_failed", ...); `detail` is for people.
// Raised anywhere in the engine and turned into the one `error` event at the
// entry point; nothing on the way catches it.
struct EngineError : std::runtime_error {
  std::string code;
  std::string detail;

  EngineError(std::string errorCode, std::string errorDetail)
      : std::runtime_error(errorCode + ": " + errorDetail),
        code(std::move(errorCode)),
        detail(std::move(errorDetail)) {}
};
