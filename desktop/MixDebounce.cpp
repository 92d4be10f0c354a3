/*
 * Keeps just the latest mix: each move restarts the rest, and due() hands the value out once, then
 * forgets it.
 */
#include "desktop/MixDebounce.h"

void MixDebounce::moved(double mix, Clock::time_point now) {
  pending_ = mix;
  lastMoved_ = now;
}

std::optional<double> MixDebounce::due(Clock::time_point now) {
  if (!pending_ || now < lastMoved_ + rest_) return std::nullopt;
  const std::optional<double> mix = pending_;
  pending_.reset();
  return mix;
}

std::optional<MixDebounce::Clock::time_point> MixDebounce::deadline() const {
  if (!pending_) return std::nullopt;
  return lastMoved_ + rest_;
}
