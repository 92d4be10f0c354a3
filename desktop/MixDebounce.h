#pragma once

#include <chrono>
#include <optional>

// A slider sends a value for every pixel it moves; a re-blend takes the
// engine a second or more. The blend runs once the slider has rested.
class MixDebounce {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MixDebounce(std::chrono::milliseconds rest) : rest_(rest) {}

  void moved(double mix, Clock::time_point now);
  // The latest value once the slider has rested since it last moved; then
  // nothing until it moves again.
  std::optional<double> due(Clock::time_point now);
  // When due() will next have a value.
  std::optional<Clock::time_point> deadline() const;

 private:
  std::chrono::milliseconds rest_;
  std::optional<double> pending_;
  Clock::time_point lastMoved_;
};
