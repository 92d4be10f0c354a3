#pragma once

#include <string>
#include <vector>

#include "engine/tool/ProgressReport.h"

// The ffmpeg to run (ffmpegPath: QUIETLARK_FFMPEG when set, even to "", else the
// platform's default).
std::string toolPath();

// Runs ffmpeg with "-nostdin -hide_banner -y", the progress arguments when a
// callback is given, then `arguments`. Returns its standard error as UTF-8
// (invalid sequences replaced). A failed run raises as checkToolOutcome says
// (EngineError(failureCode, last six diagnostic lines), or std::system_error
// with ENOSPC for a full disk); a launch failure raises std::system_error.
std::string runTool(const std::vector<std::string>& arguments, const std::string& failureCode,
                    const ProgressCallback& progress, double duration);

// The last `count` non-empty lines of the trimmed text, joined by "\n".
std::string lastLines(const std::string& text, int count);
