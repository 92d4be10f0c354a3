#pragma once

#include "engine/protocol/EventStream.h"
#include "engine/protocol/Options.h"

// The two long commands. Both write their events to `events`, end with a
// "done" event on success and raise on failure; the entry point has already
// checked speed, mix and export.
void runProcess(const Options& options, EventSink& events);
void runMix(const Options& options, EventSink& events);
