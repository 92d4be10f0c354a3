#pragma once

#include "engine/protocol/Options.h"

// The two long commands. Both end with a "done" event on success and raise on
// failure; the entry point has already checked speed, mix and export.
void runProcess(const Options& options);
void runMix(const Options& options);
