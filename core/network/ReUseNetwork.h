#pragma once

#include <ATen/Tensor.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/Evaluate.h"

// Raw tensors by name, as a weights file holds them.
using TensorMap = std::map<std::string, at::Tensor>;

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
  std::set<std::string> identityStages_;
  std::shared_ptr<Derived> derived_ = std::make_shared<Derived>();
};
