/*
 * Trains the network from the first or a resumed step to the end of the schedule. The constructor
 * restores a checkpoint or makes new weights, then builds the network, the optimizer over its
 * tensors, the samplers and the log, in that order because each needs what came before. The run
 * loop then draws a batch, takes a step, logs it, and validates and saves at intervals. The step
 * counter ties these together: it sets the learning rate, the place in the batch stream and the
 * log's numbering, and it is saved with the weights so that a resumed run goes on from the same
 * point.
 */
#include "train/Trainer.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>
#include <ATen/Parallel.h>
#include <sys/resource.h>
#include <torch/nn/utils/clip_grad.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "core/ComputeThreads.h"
#include "core/network/FlopCount.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "core/frontend/STFT.h"
#include "train/Autocast.h"
#include "train/Checkpoint.h"
#include "train/InitialWeights.h"
#include "train/StopRequest.h"
#include "train/TrainingStft.h"
#include "train/Validation.h"
#include "core/platform/WorkingMemory.h"

namespace {

// Seeds of the two fixed data streams, apart from the run's own seed so that
// runs with other seeds are scored on the same validation items.
constexpr uint64_t kValidationSeed = 0x5eed0001;

// Linux reports ru_maxrss in KiB, so 2097152 becomes 2048 MiB. It is the process's high-water mark
// in host memory: it never falls, and it does not show a GPU's own memory.
double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// Apart from the length of the items, nothing here follows the run's options, so runs with
// different data flags are still scored on the same kind of mixtures.
SamplerSettings validationSettings(const TrainOptions& o, double realVoiceShare = 0) {
  SamplerSettings settings;
  settings.cropSamples = static_cast<int64_t>(o.validationSeconds * STFT::sampleRate);
  settings.cleanOnlyShare = 0.2;
  settings.bandLimitShare = 0;
  settings.realVoiceShare = realVoiceShare;
  return settings;
}

// Relies on trainedTensors listing the tensors that take weight decay first, decayedCount of them:
// with 10 tensors and a count of 6, the first 6 decay and the last 4 get 0. The tensors are
// handles on the network's own storage, so the optimizer changes the weights in place. The rate
// given here is only a start, as step sets it anew in each group.
std::unique_ptr<torch::optim::AdamW> makeOptimizer(const TrainingNetwork& network, const TrainOptions& o) {
  const std::vector<at::Tensor> tensors = network.trainedTensors();
  const auto split = tensors.begin() + static_cast<std::ptrdiff_t>(network.decayedCount());
  std::vector<torch::optim::OptimizerParamGroup> groups;
  auto decayed = std::make_unique<torch::optim::AdamWOptions>(o.learningRate);
  decayed->weight_decay(o.weightDecay);
  groups.emplace_back(std::vector<at::Tensor>(tensors.begin(), split), std::move(decayed));
  auto plain = std::make_unique<torch::optim::AdamWOptions>(o.learningRate);
  plain->weight_decay(0);
  groups.emplace_back(std::vector<at::Tensor>(split, tensors.end()), std::move(plain));
  return std::make_unique<torch::optim::AdamW>(groups, torch::optim::AdamWOptions(o.learningRate));
}

}  // namespace

// The options are moved into options_ first, so everything after that, the device initialiser
// included, reads the member and not the emptied parameter.
Trainer::Trainer(TrainOptions options, TrainingProgress& progress)
    : options_(std::move(options)), progress_(progress), device_(trainingDevice(options_.device)) {
  keepAllFreedMemory();
  if (options_.threads > 0) {
    at::set_num_threads(options_.threads);
  } else {
    useComputeThreads();
  }
  // Resuming without a checkpoint is reported and then treated as a new run, so one command line
  // serves for both the first start and later ones.
  const std::string resumeFrom = options_.resume ? existingCheckpoint(checkpointDir(options_.run)) : "";
  if (options_.resume && resumeFrom.empty()) progress_.startingWithoutCheckpoint(options_.run);
  Checkpoint checkpoint;
  if (!resumeFrom.empty()) {
    checkpoint = readCheckpoint(resumeFrom);
    // The step is required and at() throws without it; the other entries fall back to defaults, so
    // a checkpoint that lacks them still loads.
    step_ = checkpoint.state.at("step").get<int64_t>();
    audioSeconds_ = checkpoint.state.value("audio_seconds", 0.0);
    trainingSeconds_ = checkpoint.state.value("training_seconds", 0.0);
    warmupStart_ = checkpoint.state.value("warmup_start", int64_t{0});
    const int trainedBlocks = checkpoint.state.value("active_blocks", options_.activeBlocks);
    // Going from 8 trained blocks to 12 fills in 4 from the trained ones. It changes the
    // checkpoint's weights in memory and so must happen before the network is built from them.
    if (trainedBlocks < options_.activeBlocks) {
      growBlocksFromTrained(checkpoint.weights, trainedBlocks, options_.activeBlocks, options_.grownNormShare);
    }
  }
  network_ = std::make_unique<TrainingNetwork>(resumeFrom.empty() ? initialWeights(options_) : checkpoint.weights,
                                               options_.activeBlocks, at::kFloat, device_, options_.fusedOps);
  network_->recomputeBlocks(options_.recomputeBlocks);
  // Applied before the first forward pass as well as after each applied step, so the network never
  // computes with weights that have not been through it.
  network_->keepMagnitudeAboveFloor();
  if (options_.levelPath) network_->hold(magnitudeLevelPath(options_.network));
  optimizer_ = makeOptimizer(*network_, options_);
  // Without a checkpoint the state is a null JSON value, on which value() would throw, so
  // is_object has to be tested first. The names are compared in order, and a network that has
  // grown no longer matches its old moments.
  const bool sameTensors = checkpoint.state.is_object() &&
                           checkpoint.state.value("trained_tensors", std::vector<std::string>{}) ==
                               network_->trainedNames();
  if (checkpoint.hasOptimizer && sameTensors) {
    loadOptimizerState(resumeFrom, *optimizer_, device_);
  } else if (!resumeFrom.empty()) {
    // Fresh moments: the learning rate warms up again from here.
    warmupStart_ = step_;
  }
  sampler_ = std::make_shared<MixtureSampler>(options_.corpus, "train", trainingSamplerSettings(options_));
  if (options_.validateEvery > 0) {
    const MixtureSampler validationSampler(options_.corpus, "valid", validationSettings(options_));
    // The items are drawn once and kept, so each validation of the run scores the same ones.
    validation_ = validationItems(validationSampler, kValidationSeed, options_.validationItems);
    // The voices of the first set are mostly synthetic; the second holds real
    // recordings only, the voices the engine is for.
    const MixtureSampler realSampler(options_.corpus, "valid", validationSettings(options_, 1));
    if (realSampler.hasRealVoices())
      realValidation_ = validationItems(realSampler, kValidationSeed, options_.validationItems);
  }
  // Opening a file does not create its directory, so this comes first. The log is opened for
  // appending, which keeps the earlier lines of a resumed run.
  std::filesystem::create_directories(options_.run);
  log_.open(options_.run + "/log.jsonl", std::ios::app);
}

// A cosine from the learning rate down to the final one, times a linear warm-up. With 5e-4, 5e-5
// and 100000 steps, step 50000 has a cosine of 0.5 and gets 2.75e-4. With 200 warm-up steps from
// 0, step 0 gets 1/200 of its rate and step 199 all of it. A restarted warm-up counts from
// warmupStart_, while the cosine keeps following the absolute step. Past the schedule's end the
// rate stays at the final one.
double Trainer::learningRateAt(int64_t step) const {
  const double progress = std::min(1.0, double(step) / double(std::max<int64_t>(options_.steps, 1)));
  const double cosine = 0.5 * (1 + std::cos(M_PI * progress));
  const double rate = options_.finalLearningRate + (options_.learningRate - options_.finalLearningRate) * cosine;
  const double warm = options_.warmupSteps > 0
                          ? std::min(1.0, double(step - warmupStart_ + 1) / double(options_.warmupSteps))
                          : 1.0;
  return rate * warm;
}

StepReport Trainer::step(const Batch& batch) {
  StepReport report;
  report.learningRate = learningRateAt(step_);
  for (auto& group : optimizer_->param_groups()) {
    static_cast<torch::optim::AdamWOptions&>(group.options()).lr(report.learningRate);
  }
  // From pinned host memory on a GPU, the copies overlap what runs before them.
  const at::Tensor noisy = batch.noisy.to(device_, /*non_blocking=*/true);
  const at::Tensor clean = batch.clean.to(device_, /*non_blocking=*/true);
  at::Tensor noisySpectrum, cleanSpectrum;
  {
    // The spectra depend on the data alone, so no graph is recorded for them.
    at::NoGradGuard noGrad;
    noisySpectrum = analyse(noisy);
    cleanSpectrum = analyse(clean);
  }
  const CompressedSpectrum input = compress(noisySpectrum);
  at::Tensor magnitude, phase;
  {
    // The optional lives only to the end of this block, so autocast is over before the losses are
    // computed.
    std::optional<CudaAutocast> mixed;
    if (options_.mixedPrecision) mixed.emplace(true);
    std::tie(magnitude, phase) = network_->forward(input.magnitude, input.phase);
  }
  // The losses in float32 whatever the network computed in.
  report.losses = enhancementLoss(magnitude.to(at::kFloat), phase.to(at::kFloat), cleanSpectrum, clean, noisy,
                                  options_.losses);
  // backward adds to the gradients already there, so the last step's must be cleared first.
  optimizer_->zero_grad();
  report.losses.total.backward();
  // Belongs between backward, which fills the gradients, and the clipping, so that held weights do
  // not count in the norm.
  network_->dropHeldGradients();
  const std::vector<at::Tensor> tensors = network_->trainedTensors();
  // Returns the norm from before clipping, so the logged figure can exceed the limit: a norm of 20
  // with a limit of 5 is logged as 20 while the gradients shrink to about a quarter.
  report.gradientNorm = torch::nn::utils::clip_grad_norm_(tensors, options_.clipNorm);
  // The clipping scales every gradient by one factor, so a single NaN would spread to all the
  // weights and moments. Such a step is left out whole.
  report.applied = std::isfinite(report.gradientNorm) && std::isfinite(report.losses.total.item<double>());
  if (report.applied) {
    optimizer_->step();
    network_->keepMagnitudeAboveFloor();
    // Needed even though held gradients were dropped, since the optimizer's moments and weight
    // decay can move a weight without one.
    network_->restoreHeld();
  }
  // Counts skipped steps too, so the schedule and the batch stream move on past a bad batch.
  ++step_;
  return report;
}

// The constructor reads these keys back, except for the seed, batch and crop length, which a
// resumed run takes from its own options.
nlohmann::json Trainer::stateJson() const {
  return {{"step", step_},
          {"audio_seconds", audioSeconds_},
          {"training_seconds", trainingSeconds_},
          {"warmup_start", warmupStart_},
          {"active_blocks", options_.activeBlocks},
          {"trained_tensors", network_->trainedNames()},
          {"seed", options_.seed},
          {"batch", options_.batchSize},
          {"crop_seconds", options_.cropSeconds}};
}

std::string checkpointDir(const std::string& run) { return run + "/checkpoint"; }

// Called only between steps, so the weights, the moments and the step number saved belong
// together.
void Trainer::writeCheckpointNow() {
  // From host memory, so that a checkpoint's files are the same whatever the
  // device; the moments go back to the device after.
  moveOptimizerState(*optimizer_, at::kCPU);
  writeCheckpoint(checkpointDir(options_.run), network_->weights(), *optimizer_, stateJson());
  moveOptimizerState(*optimizer_, device_);
}

void Trainer::logStep(const StepReport& report, double stepSeconds) {
  // Seconds of audio in one step: 4 crops of 1 s that take 0.5 s to train on give 8 seconds of
  // audio per second.
  const double audio = double(options_.batchSize) * options_.cropSeconds;
  const int64_t frames = STFT::frameCountFor(static_cast<size_t>(options_.cropSeconds * STFT::sampleRate));
  // A training step costs about three forward passes: the pass, and the
  // gradients with respect to both the activations and the weights.
  const double passFlops =
      countForwardFlops(options_.network, STFT::binCount, frames, options_.activeBlocks, CountedSteps::training).total();
  const double flops = 3 * passFlops * double(options_.batchSize);
  nlohmann::json line{{"step", step_},
                      {"loss", report.losses.total.item<double>()},
                      {"losses", report.losses.values},
                      {"lr", report.learningRate},
                      {"grad_norm", report.gradientNorm},
                      {"applied", report.applied},
                      {"audio_per_second", audio / stepSeconds},
                      {"gflops", flops / stepSeconds / 1e9},
                      {"step_seconds", stepSeconds},
                      {"peak_mib", peakResidentMiB()}};
  // step has already raised the counter, so a new run's first line is step 1. The interval thins
  // out the file only; progress_ hears of every step. The flush keeps written lines if the process
  // dies.
  if (step_ % options_.logEvery == 0) log_ << line.dump() << "\n" << std::flush;
  progress_.stepDone({step_, options_.steps, line["loss"].get<double>(), report.learningRate, audio / stepSeconds,
                      flops / stepSeconds / 1e9, line["peak_mib"].get<double>()});
}

void Trainer::logValidation() {
  if (validation_.empty()) return;
  // Taken once, so both sets are scored on the same weights.
  const TensorMap weights = network_->weights();
  const ValidationScore score = validate(weights, validation_);
  auto figures = [](const ValidationScore& s) {
    return nlohmann::json{
        {"si_sdr_improvement", s.siSdrImprovement}, {"clean_si_sdr", s.cleanSiSdr}, {"seconds", s.seconds}};
  };
  nlohmann::json line{{"step", step_}, {"validation", figures(score)}};
  std::optional<ValidationScore> real;
  if (!realValidation_.empty()) {
    real = validate(weights, realValidation_);
    line["real_voice_validation"] = figures(*real);
  }
  log_ << line.dump() << "\n" << std::flush;
  progress_.validated(step_, score, real);
}

void Trainer::run() {
  installStopRequest();
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto lastCheckpoint = started;
  // Starts at the current step, so a resumed run does not begin the batch stream again.
  BatchSource source(sampler_, options_.seed, options_.batchSize, step_, options_.loaderThreads,
                     /*pinned=*/device_.is_cuda());
  auto minutesSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count() / 60; };
  // The stop request is looked at only between steps, so the step in progress is completed, logged
  // and then saved below.
  while (step_ < options_.steps && !stopRequested()) {
    // Measured from the start of this call, not over earlier runs, and it includes validation and
    // saving.
    if (options_.stopAfterMinutes > 0 && minutesSince(started) >= options_.stopAfterMinutes) break;
    const Batch batch = source.next();
    // Taken after the batch has arrived, so waiting for the loader does not lower the logged
    // speed.
    const auto stepStart = Clock::now();
    const StepReport report = step(batch);
    const double seconds = std::chrono::duration<double>(Clock::now() - stepStart).count();
    audioSeconds_ += double(options_.batchSize) * options_.cropSeconds;
    trainingSeconds_ += seconds;
    logStep(report, seconds);
    // The test for 0 comes first because it also guards the modulo.
    if (options_.validateEvery > 0 && step_ % options_.validateEvery == 0) logValidation();
    if (minutesSince(lastCheckpoint) >= options_.checkpointMinutes) {
      writeCheckpointNow();
      lastCheckpoint = Clock::now();
    }
  }
  // Reached by all the loop's normal exits, so the steps since the last timed checkpoint are kept.
  writeCheckpointNow();
  progress_.finished(step_, options_.run);
}
