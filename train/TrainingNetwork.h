#pragma once

#include <ATen/Tensor.h>

#include <string>
#include <utility>
#include <vector>

#include "core/network/ReUseNetwork.h"
#include "train/PassThroughStart.h"

// The engine's network as differentiable array operations, on the weights by
// their file names and in the file's layouts ([out, in, kH, kW] convolutions,
// [D, 1, K] taps), so that what it trains is what the engine loads. Feature
// maps are planar ([B, C, T, F]) in the convolutions and sequences
// [N, L, 64] in the time-frequency blocks, as in the engine.
//
// Only the first `activeBlocks` time-frequency blocks are computed and
// trained. The others hold weights whose stage norms have zero scale and
// shift: each of their stages returns its input exactly, so the engine, which
// runs all of them, computes the same function.
class TrainingNetwork {
 public:
  // The weights are held, and the network computed, in `type`: float32 for
  // training, double for a check of the gradients by finite differences.
  TrainingNetwork(TensorMap weights, int activeBlocks, at::ScalarType type = at::kFloat);

  // magnitude, phase: [B, F, T], ln(1 + |X|) and arg X of the noisy input.
  // Returns the magnitude and phase estimates, [B, F, T] each.
  std::pair<at::Tensor, at::Tensor> forward(const at::Tensor& magnitude, const at::Tensor& phase) const;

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

  // Every weight, detached, as the engine reads it.
  TensorMap weights() const;
  int activeBlocks() const { return activeBlocks_; }

  const at::Tensor& weight(const std::string& name) const;

 private:
  at::Tensor lift(const at::Tensor& magnitude, const at::Tensor& phase) const;
  at::Tensor encoder(const at::Tensor& x) const;
  at::Tensor decoder(const at::Tensor& x, const std::string& prefix) const;
  at::Tensor head(const at::Tensor& x, const std::string& name) const;
  at::Tensor denseBlock(const at::Tensor& x, const std::string& prefix) const;
  at::Tensor upConv(const at::Tensor& x, const std::string& prefix, int64_t factor) const;
  at::Tensor normPReLU(const at::Tensor& x, const std::string& prefix) const;
  at::Tensor tsBlock(const at::Tensor& x, const std::string& name) const;
  at::Tensor mambaStage(const at::Tensor& s, const std::string& prefix) const;
  at::Tensor mambaLayer(const at::Tensor& x, const std::string& prefix, bool reverse) const;

  TensorMap w_;
  int activeBlocks_;
  std::vector<std::string> trained_;
  size_t decayed_ = 0;
  struct Held {
    at::Tensor weight;
    int64_t index;
    at::Tensor value;
  };
  std::vector<Held> held_;
};

// The prefix of time-frequency block n: "TSMamba.<n>".
std::string blockName(int n);

// Whether a weight belongs to block n or a later one.
bool inBlockAtOrAfter(const std::string& name, int n);
