#include "engine/protocol/Progress.h"

#include <cmath>
#include <numeric>

#include "engine/protocol/Events.h"

namespace {

// std::round takes halves away from zero, as the host's figures expect.
double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

// The mean time per chunk. The first duration also holds the start-up of the
// enhancement, so it is left out once a second one exists.
double meanChunkSeconds(const std::vector<double>& durations) {
  auto first = durations.size() >= 2 ? durations.begin() + 1 : durations.begin();
  double sum = std::accumulate(first, durations.end(), 0.0);
  return sum / static_cast<double>(durations.end() - first);
}

}  // namespace

void reportCleanProgress(EventSink& events, CleanProgress& state, std::int64_t done, std::int64_t total) {
  auto now = std::chrono::steady_clock::now();
  state.durations.push_back(std::chrono::duration<double>(now - state.lastTime).count());
  state.lastTime = now;
  double remaining = meanChunkSeconds(state.durations) * static_cast<double>(total - done);
  emitEvent(events, cleanProgressed(done, total, roundTo(remaining, 10)));
}

void reportExportProgress(EventSink& events, double fraction) {
  emitEvent(events, exportProgressed(roundTo(fraction, 1000)));
}
