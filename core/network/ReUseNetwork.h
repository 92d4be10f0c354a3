#pragma once

#include <ATen/Tensor.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/Evaluate.h"
#include "core/kernels/VectorWidth.h"
#include "core/network/NetworkWeights.h"
#include "core/network/TensorMap.h"


// The network's two results: the magnitude and phase estimates, float32
// [1, F, T] each.
struct Estimates {
  at::Tensor magnitude, phase;
};

// The enhancement network: immutable prepared weights plus the forward pass.
// Loading lives in ReUseNetwork.cpp, the forward pass in the network files.
class ReUseNetwork {
 public:
  // Loads a safetensors file. Throws CoreError(unknownExtension) before any file
  // access when the extension is not exactly "safetensors", CoreError(caught)
  // for a file that cannot be read or is malformed.
  ReUseNetwork(const std::string& weightsPath, at::ScalarType dtype);

  // Prepares tensors already in memory exactly as a loaded file's, and binds
  // them to the network's fields (see bindNetworkWeights: a tensor missing
  // throws CoreError(missingWeight, name), described as "missing weight
  // <name>"; one the network lacks, CoreError(caught)). Their shapes are the
  // operations' to refuse.
  ReUseNetwork(const TensorMap& raw, at::ScalarType dtype);

  // The prepared tensors, each in its field, as the forward pass reads them.
  const NetworkWeights& tensors() const { return tensors_; }

  // A tensor made from the prepared weights (several folded into one, say):
  // calling the result gives it, made by `make` on the first call for `key`
  // from this network or a copy, then kept, since the weights never change.
  // Nothing is kept when `make` throws. The result may outlive the network.
  std::function<at::Tensor()> derived(const std::string& key, std::function<at::Tensor()> make) const;

  // Whether the time-frequency stage returns its input unchanged: its norm's
  // scale and shift hold only zeros, so each row is 0 + 0 + its residual,
  // whatever the stage computed before the norm. Found once, at load.
  static bool isIdentityStage(const StageWeights& stage) { return stage.identity; }

  at::ScalarType dtype() const { return dtype_; }
  // The lanes of the kernels the forward pass runs: chosen when the network is
  // made, as wide as the process may use (VectorWidth.h).
  VectorWidth vectorWidth() const { return vectorWidth_; }
  const TensorMap& weights() const { return w_; }

  // magnitude, phase: float32 [1, F, T]. Every step of the pass runs inside
  // a call of `evaluate`, so every array-library failure surfaces through it.
  Estimates forwardPass(const at::Tensor& magnitude, const at::Tensor& phase, int blockCount,
                               const Evaluate& evaluate) const;

 private:
  struct Derived {
    std::mutex lock;
    TensorMap tensors;
  };

  TensorMap w_;
  at::ScalarType dtype_;
  NetworkWeights tensors_;
  VectorWidth vectorWidth_ = processVectorWidth();
  std::shared_ptr<Derived> derived_ = std::make_shared<Derived>();
};
