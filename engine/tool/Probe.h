#pragma once

#include <string>

#include "engine/tool/MediaFacts.h"

// Asks ffmpeg to open the input and reads its report. Raises
// EngineError "missing_file", "unreadable" or "no_audio".
MediaFacts probeMedia(const std::string& path);

// The parsing half of probeMedia, on a report already read.
MediaFacts parseProbeReport(const std::string& report, const std::string& path);
