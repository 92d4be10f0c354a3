#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/protocol/EventStream.h"

// State of the clean-stage reporter: the time between consecutive reports.
struct CleanProgress {
  std::vector<double> durations;  // seconds; the first is from the start of the enhancement
  std::chrono::steady_clock::time_point lastTime = std::chrono::steady_clock::now();
};

// Emits "progress" {"stage":"clean","done","total","eta"}; eta has one decimal.
void reportCleanProgress(EventSink& events, CleanProgress& state, std::int64_t done, std::int64_t total);

// Emits "progress" {"stage":"export","fraction"} with three decimals.
void reportExportProgress(EventSink& events, double fraction);
