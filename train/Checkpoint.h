#pragma once

#include <torch/optim/adamw.h>
#include <torch/optim/optimizer.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/network/ReUseNetwork.h"

// A run's checkpoint is one directory: "weights.safetensors", which the engine
// loads as it is; "optimizer.pt", the optimiser's moments (may be absent: a
// run then starts its optimiser afresh with a short warm-up); "state.json",
// the step and what else the run needs to go on. It is written whole into a
// sibling directory first and then swapped in, so a run stopped at any moment
// leaves the last complete checkpoint behind.
struct Checkpoint {
  TensorMap weights;
  nlohmann::json state;
  bool hasOptimizer = false;
};

void writeCheckpoint(const std::string& dir, const TensorMap& weights, const torch::optim::Optimizer& optimizer,
                     const nlohmann::json& state);

// Throws std::runtime_error naming what is missing or unreadable.
Checkpoint readCheckpoint(const std::string& dir);

// The moments are put on `device` as they are read, wherever they were written from.
void loadOptimizerState(const std::string& dir, torch::optim::Optimizer& optimizer, const at::Device& device);

// Moves the optimiser's moments to `device` (a checkpoint writes them from the CPU).
void moveOptimizerState(torch::optim::AdamW& optimizer, const at::Device& device);

// The checkpoint directory, or the previous one a swap left behind when it was
// interrupted; empty when there is neither.
std::string existingCheckpoint(const std::string& dir);
