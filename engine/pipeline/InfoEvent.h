#pragma once

#include <string>

#include "engine/protocol/EventStream.h"
#include "engine/tool/MediaFacts.h"

// The "info" event that `process` and `mix` emit once the input is probed:
// its length, whether it has a picture, what will be exported and how long
// the result will be at the run's speed.
void emitInfo(EventSink& events, const MediaFacts& facts, const std::string& exportKind, double speed);
