#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/protocol/EngineCommandLine.h"

enum class HostCommand { clean, remix, cache, help };

// One run of quietlark, as the person asked for it.
struct HostOptions {
  HostCommand command = HostCommand::help;
  std::vector<std::string> files;
  double mix = 1.0;
  bool mixGiven = false;                  // remix needs one
  double speed = 1.0;                     // clean only; remix takes the speed its clean used
  std::string exportKind = exportWord::video;  // "video" (audio alone for a file without picture) or "audio"
  std::optional<std::string> outputDir;   // absent: next to each input
  std::optional<std::string> weights;     // clean only; absent: QUIETLARK_WEIGHTS or the shipped model
  bool json = false;                      // the engine's events, each with its file
  bool clearCache = false;                // cache only: remove the kept work
};

// A command line that cannot be run; the message says what to change.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something missing around the program (the engine, a model, a cache
// directory); the message says what and where.
struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
