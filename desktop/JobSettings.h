#pragma once

#include <optional>
#include <string>

#include "engine/protocol/EngineCommandLine.h"
#include "host/client/HostOptions.h"

// How one file is cleaned, as the engine takes it: the window's settings when
// the file was added, kept with the job.
struct JobSettings {
  double mix = 1.0;                      // share of the cleaned sound, 0 to 1
  double speed = 1.0;                    // 0.1 to 100
  std::string exportKind = exportWord::video;  // "video" (audio alone for a file without picture) or "audio"
  std::optional<std::string> outputDir;  // absent: next to the input
};

// The settings as the terminal host's options, so that its engine command
// lines serve the window too.
HostOptions hostOptionsFor(const JobSettings& settings);

// The same settings with each value brought into what the engine accepts.
JobSettings withinRange(JobSettings settings);
