#pragma once

#include <ATen/Tensor.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/network/Architecture.h"
#include "core/network/ReUseNetwork.h"
#include "train/PassThroughStart.h"
#include "train/TrainingDevice.h"
#include "train/TrainingOps.h"

// The engine's network as the trainer holds it: its weights, which of them
// training changes, and the forward pass, the network's structure
// (core/network/NetworkStructure.h) over differentiable operations
// (TrainingOps.h).
//
// Only the first `activeBlocks` time-frequency blocks are computed and
// trained. The others hold weights whose stage norms have zero scale and
// shift: each of their stages returns its input exactly, so the engine, which
// runs all of them, computes the same function.
class TrainingNetwork {
 public:
  // The weights are held, and the network computed, in `type`: float32 for
  // training, double for a check of the gradients by finite differences; on
  // `device`, with the fused operations computed as `fused` says (unset: the
  // device's way, fusedOpsFor), chosen here once for every pass.
  TrainingNetwork(TensorMap weights, int activeBlocks, at::ScalarType type = at::kFloat,
                  const at::Device& device = at::kCPU, std::optional<FusedOps> fused = std::nullopt);

  // magnitude, phase: [B, F, T], ln(1 + |X|) and arg X of the noisy input.
  // Returns the magnitude and phase estimates, [B, F, T] each.
  std::pair<at::Tensor, at::Tensor> forward(const at::Tensor& magnitude, const at::Tensor& phase) const;

  // Whether the passes keep the blocks' arrays for the backward pass (the
  // default) or have it compute them again: a block's arrays are most of the
  // memory a step takes (about 0.8 GB each for four 1-s crops), against a
  // fifth more time for a step.
  void recomputeBlocks(bool on) { recomputeBlocks_ = on; }
  // A copy would point its blocks' tensors at the original's weights.
  TrainingNetwork(const TrainingNetwork&) = delete;
  TrainingNetwork& operator=(const TrainingNetwork&) = delete;

  // The tensors training changes: everything outside the inactive blocks.
  // Matrices and convolution kernels first (those take weight decay), then
  // the rest; `decayedCount` tells where the rest begins.
  std::vector<at::Tensor> trainedTensors() const;
  std::vector<std::string> trainedNames() const;
  size_t decayedCount() const;

  // Projects the magnitude head onto weights whose estimate is never below
  // kMagnitudeFloor: ReLU before it (zero PReLU slopes), non-negative taps, a
  // bias at the floor or above. The engine silences every frame in which more
  // than half the estimates are zero or below; a free linear head scatters
  // the estimates of quiet bins around their nearly-zero clean value, and that
  // silences most frames of speech. Called on the start and after every step.
  void keepMagnitudeAboveFloor();
  static constexpr double kMagnitudeFloor = 0.005;  // all bins there synthesise to about −77 dBFS

  // Keeps these slices at their present values through training: their
  // gradients are dropped before the step (`dropHeldGradients`; a level tap's
  // gradient is ten thousand times the rest and would take over the clipping
  // norm), and the step ends by restoring them (`restoreHeld`), against
  // weight decay.
  void hold(const std::vector<HeldSlice>& slices);
  void dropHeldGradients();
  void restoreHeld();

  // Every weight, detached, as the engine reads it: a copy in host memory.
  TensorMap weights() const;
  int activeBlocks() const { return activeBlocks_; }

  // The weights in their fields, shared with `weights()`'s sources: what the
  // optimiser steps is what the forward pass reads.
  const NetworkWeights& tensors() const { return tensors_; }

 private:
  TensorMap w_;
  NetworkWeights tensors_;
  VectorWidth vectorWidth_ = processVectorWidth();  // chosen when the network is made
  int activeBlocks_;
  FusedOps fused_;
  TrainingOps::BlockTensors blockTensors_;  // of the active blocks, by their weights' fields
  bool recomputeBlocks_ = false;
  std::vector<std::string> trained_;
  size_t decayed_ = 0;
  struct Held {
    at::Tensor weight;
    int64_t index;
    at::Tensor value;
  };
  std::vector<Held> held_;
};
