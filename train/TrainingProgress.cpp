/*
 * Prints a run's progress to standard error. The step line is rewritten in place and left without
 * a newline, so the messages that may follow it begin with one.
 */
#include "train/TrainingProgress.h"

#include <cstdio>

void TerminalProgress::startingWithoutCheckpoint(const std::string& run) {
  std::fprintf(stderr, "no checkpoint in %s yet: starting the run\n", run.c_str());
}

void TerminalProgress::stepDone(const StepFigures& f) {
  // The carriage return goes back to the line's start, and the trailing spaces wipe up to three
  // characters left over from a longer previous line.
  std::fprintf(stderr, "\rstep %lld/%lld  loss %.4f  lr %.2e  %.2f s audio/s  %.1f GFLOP/s  %.0f MiB   ",
               static_cast<long long>(f.step), static_cast<long long>(f.steps), f.loss, f.learningRate,
               f.audioPerSecond, f.gflops, f.peakMiB);
}

void TerminalProgress::validated(int64_t step, const ValidationScore& score,
                                 const std::optional<ValidationScore>& real) {
  std::fprintf(stderr, "\nvalidation at step %lld: SI-SDR improvement %.2f dB, clean %.2f dB (%.0f s)\n",
               static_cast<long long>(step), score.siSdrImprovement, score.cleanSiSdr, score.seconds);
  // Needs no leading newline, as the line above has already ended.
  if (real) {
    std::fprintf(stderr, "real voices: SI-SDR improvement %.2f dB, clean %.2f dB (%.0f s)\n", real->siSdrImprovement,
                 real->cleanSiSdr, real->seconds);
  }
}

void TerminalProgress::finished(int64_t step, const std::string& run) {
  std::fprintf(stderr, "\ncheckpoint at step %lld in %s\n", static_cast<long long>(step), run.c_str());
}
