#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/protocol/EngineCommandLine.h"

// One run's configuration, from the command line and QUIETLARK_WEIGHTS.
struct Options {
  std::string command;
  std::string input;
  double speed = 1.0;
  std::string exportKind = exportWord::video;  // "video", "audio" or "none"
  double mix = 1.0;
  std::optional<std::string> outputDir;  // present only when the flag was given
  std::string workDir;
  std::string weights;
  // What the result's name starts with: "stem", the input's name without its
  // extension (talk.mp4 → talk_quietlark.mp4), or "file", its whole name
  // (talk.mp4_quietlark.mp4), which a host asks for when two inputs of one
  // batch differ only in their extension.
  std::string outputName = outputNameWord::stem;
};

// Throws EngineError("usage", ...) for a malformed command line.
Options parseOptions(const std::vector<std::string>& arguments);
