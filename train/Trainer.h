#pragma once

#include <torch/optim/adamw.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "corpus/MixtureSampler.h"
#include "train/BatchSource.h"
#include "train/Losses.h"
#include "train/TrainOptions.h"
#include "train/TrainingNetwork.h"
#include "train/TrainingProgress.h"

// Where a run keeps its checkpoint: "<run>/checkpoint".
std::string checkpointDir(const std::string& run);

// What one optimisation step reports.
struct StepReport {
  LossTerms losses;
  double learningRate = 0;
  double gradientNorm = 0;
  bool applied = true;  // false when the gradient was not finite and the step was skipped
};

// One training run: the network, its optimiser and schedule, the data, the
// checkpoints and the log. Built from the options, resumed from the run's
// checkpoint when asked; tells `progress` how it goes. The network, its
// optimiser and every array a step makes live on the options' device; the
// batches are made in host memory and the checkpoints written from it.
class Trainer {
 public:
  Trainer(TrainOptions options, TrainingProgress& progress);

  // Trains until the schedule ends, the time is up or a stop is requested;
  // writes a checkpoint at the end.
  void run();

  // One step on a batch, at the trainer's current step number (advanced).
  StepReport step(const Batch& batch);

  int64_t currentStep() const { return step_; }
  const TrainingNetwork& network() const { return *network_; }
  void writeCheckpointNow();

 private:
  double learningRateAt(int64_t step) const;
  nlohmann::json stateJson() const;
  void logStep(const StepReport& report, double stepSeconds);
  void logValidation();

  TrainOptions options_;
  TrainingProgress& progress_;
  at::Device device_;
  std::unique_ptr<TrainingNetwork> network_;
  std::unique_ptr<torch::optim::AdamW> optimizer_;
  std::shared_ptr<const MixtureSampler> sampler_;
  std::vector<MixtureItem> validation_, realValidation_;
  int64_t step_ = 0;
  int64_t warmupStart_ = 0;  // the step the learning rate's warm-up began at
  double audioSeconds_ = 0, trainingSeconds_ = 0;
  std::ofstream log_;
};
