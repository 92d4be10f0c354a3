#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "train/Validation.h"

// The figures of one step as the run's progress line shows them.
struct StepFigures {
  int64_t step = 0, steps = 0;
  double loss = 0, learningRate = 0;
  double audioPerSecond = 0, gflops = 0, peakMiB = 0;
};

// What a training run tells as it goes. The trainer's program shows it on
// standard error (`TerminalProgress`); this base says nothing, for tests and
// tools that run a trainer quietly.
class TrainingProgress {
 public:
  virtual ~TrainingProgress() = default;
  virtual void startingWithoutCheckpoint(const std::string& /*run*/) {}
  virtual void stepDone(const StepFigures& /*figures*/) {}
  // `real`: the score on real recordings only, when the corpus has them.
  virtual void validated(int64_t /*step*/, const ValidationScore& /*score*/,
                         const std::optional<ValidationScore>& /*real*/) {}
  virtual void finished(int64_t /*step*/, const std::string& /*run*/) {}
};

// One line per step, rewritten in place; validations and the last checkpoint
// on lines of their own.
class TerminalProgress final : public TrainingProgress {
 public:
  void startingWithoutCheckpoint(const std::string& run) override;
  void stepDone(const StepFigures& figures) override;
  void validated(int64_t step, const ValidationScore& score, const std::optional<ValidationScore>& real) override;
  void finished(int64_t step, const std::string& run) override;
};
