/*
 * Saves and restores a training run as a directory of weights, optimiser state and JSON state.
 * Writing builds the new directory beside the old one and swaps it in by renames, so the target
 * name does not hold a half-written checkpoint. existingCheckpoint() picks the directory to resume
 * from and readCheckpoint() reads it; the optimiser is loaded by a separate call, into an object
 * the caller has already built.
 */
#include "train/Checkpoint.h"

#include <torch/serialize.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/network/Safetensors.h"

namespace fs = std::filesystem;

namespace {

const char* const kWeights = "weights.safetensors";
const char* const kOptimizer = "optimizer.pt";
const char* const kState = "state.json";

std::string previousOf(const std::string& dir) { return dir + ".previous"; }

}  // namespace

void writeCheckpoint(const std::string& dir, const TensorMap& weights, const torch::optim::Optimizer& optimizer,
                     const nlohmann::json& state) {
  const fs::path target(dir), staging(dir + ".writing"), previous(previousOf(dir));
  // A run stopped while writing may have left part of a staging directory here.
  fs::remove_all(staging);
  fs::create_directories(staging);
  writeSafetensors((staging / kWeights).string(), weights);
  torch::save(optimizer, (staging / kOptimizer).string());
  std::ofstream((staging / kState).string()) << state.dump(2) << "\n";
  fs::remove_all(previous);
  // Between the two renames nothing stands under `dir`, which is the case existingCheckpoint()
  // covers by falling back on the previous directory. A first checkpoint has no target to move
  // aside.
  if (fs::exists(target)) fs::rename(target, previous);
  fs::rename(staging, target);
  fs::remove_all(previous);
}

std::string existingCheckpoint(const std::string& dir) {
  if (fs::exists(fs::path(dir) / kState)) return dir;
  if (fs::exists(fs::path(previousOf(dir)) / kState)) return previousOf(dir);
  return "";
}

Checkpoint readCheckpoint(const std::string& dir) {
  const fs::path root(dir);
  std::ifstream stateFile((root / kState).string());
  if (!stateFile) throw std::runtime_error("no checkpoint state at " + (root / kState).string());
  Checkpoint checkpoint;
  checkpoint.state = nlohmann::json::parse(stateFile);
  checkpoint.weights = readSafetensors((root / kWeights).string());
  checkpoint.hasOptimizer = fs::exists(root / kOptimizer);
  return checkpoint;
}

void loadOptimizerState(const std::string& dir, torch::optim::Optimizer& optimizer, const at::Device& device) {
  torch::load(optimizer, (fs::path(dir) / kOptimizer).string(), device);
}

void moveOptimizerState(torch::optim::AdamW& optimizer, const at::Device& device) {
  // max_exp_avg_sq is undefined unless AMSGrad is on, and an undefined tensor cannot be moved.
  const auto moved = [&](const at::Tensor& t) { return t.defined() ? t.to(device) : t; };
  for (auto& entry : optimizer.state()) {
    auto& s = static_cast<torch::optim::AdamWParamState&>(*entry.second);
    s.exp_avg(moved(s.exp_avg()));
    s.exp_avg_sq(moved(s.exp_avg_sq()));
    s.max_exp_avg_sq(moved(s.max_exp_avg_sq()));
  }
}
