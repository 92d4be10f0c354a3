#pragma once

#include <ATen/Tensor.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/Evaluate.h"

// Raw tensors by name, as a weights file holds them.
using TensorMap = std::map<std::string, at::Tensor>;

// The network's two results before they are computed. As with the lazy arrays
// of an array library, the work after the last checkpoint runs only when the
// caller evaluates them, inside its own `evaluate` call.
class PendingEstimates {
 public:
  using Compute = std::function<std::pair<at::Tensor, at::Tensor>()>;
  explicit PendingEstimates(Compute compute) : compute_(std::move(compute)) {}

  // Runs the remaining work once; call it inside an `evaluate` body.
  void evaluate() {
    if (compute_) {
      std::tie(magnitude_, phase_) = compute_();
      compute_ = nullptr;
    }
  }
  // float32 [1, F, T] each, valid after evaluate().
  const at::Tensor& magnitude() const { return magnitude_; }
  const at::Tensor& phase() const { return phase_; }

 private:
  Compute compute_;
  at::Tensor magnitude_;
  at::Tensor phase_;
};

// The enhancement network: immutable prepared weights plus the forward pass.
// Loading lives in ReUseNetwork.cpp, the forward pass in the network files.
class ReUseNetwork {
 public:
  // Loads a safetensors file. Throws CoreError(unknownExtension) before any file
  // access when the extension is not exactly "safetensors", CoreError(caught)
  // for a file that cannot be read or is malformed.
  ReUseNetwork(const std::string& weightsPath, at::ScalarType dtype);

  // Prepares tensors already in memory exactly as a loaded file's.
  ReUseNetwork(const TensorMap& raw, at::ScalarType dtype);

  // The prepared tensor; a name the store lacks throws
  // CoreError(missingWeight, name), described as "missing weight <name>".
  const at::Tensor& weight(const std::string& name) const;

  // A tensor made from the prepared weights (several folded into one, say):
  // calling the result gives it, made by `make` on the first call for `name`
  // from this network or a copy, then kept, since the weights never change.
  // Nothing is kept when `make` throws. The result may outlive the network.
  std::function<at::Tensor()> derived(const std::string& name, std::function<at::Tensor()> make) const;

  // Whether the time-frequency stage `prefix` ("TSMamba.3.freq_mamba", say)
  // returns its input unchanged: its norm's scale and shift hold only zeros,
  // so each row is 0 + 0 + its residual, whatever the stage computed before
  // the norm. Found once, at load.
  bool isIdentityStage(const std::string& prefix) const { return identityStages_.count(prefix) > 0; }

  at::ScalarType dtype() const { return dtype_; }
  const TensorMap& weights() const { return w_; }

  // magnitude, phase: float32 [1, F, T]. Returns the magnitude and phase
  // estimates, float32 [1, F, T], still to be evaluated by the caller. Every
  // checkpoint goes through `evaluate`; work between checkpoints runs inside
  // the next evaluation, so every array-library failure surfaces through it.
  PendingEstimates forwardPass(const at::Tensor& magnitude, const at::Tensor& phase, int blockCount,
                               const Evaluate& evaluate) const;

 private:
  struct Derived {
    std::mutex lock;
    TensorMap tensors;
  };

  TensorMap w_;
  at::ScalarType dtype_;
  std::set<std::string> identityStages_;
  std::shared_ptr<Derived> derived_ = std::make_shared<Derived>();
};
