#pragma once

#include <memory>

#include "host/client/JobView.h"

// Bars redrawn in place, for a person at a terminal.
std::unique_ptr<JobView> terminalView();

// One line per stage and per tenth of a stage, for a log or a pipe.
std::unique_ptr<JobView> plainView();

// The engine's event lines, unchanged, for a program.
std::unique_ptr<JobView> jsonView();
