#pragma once

#include <string>
#include <vector>

#include "host/client/JobProgress.h"

// How a file's run stands, for the words at the end of its current stage.
enum class RunState { running, finished, failed, stopped };

// The lines a terminal shows for one file: its name (and a note when only
// the first of its audio streams is cleaned), then one bar per stage
// begun so far with its share, and the time left or the time it took. Each
// line fits in `columns` - 1, so no line wraps and redrawing in place works:
// a long title loses its middle, a stage line its end.
std::vector<std::string> terminalBlock(const std::string& title, const JobProgress& progress, RunState state,
                                       Clock::time_point now, int columns);
