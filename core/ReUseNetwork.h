#pragma once

#include <ATen/Tensor.h>

#include <map>
#include <string>
#include <utility>

#include "core/Evaluate.h"

// Raw tensors by name, as a weights file holds them.
using TensorMap = std::map<std::string, at::Tensor>;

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

  // The prepared tensor; a name the store lacks stops the process with
  // "missing weight <name>" on standard error.
  const at::Tensor& weight(const std::string& name) const;

  at::ScalarType dtype() const { return dtype_; }
  const TensorMap& weights() const { return w_; }

  // magnitude, phase: float32 [1, F, T]. Returns the magnitude and phase
  // estimates, float32 [1, F, T]. Every checkpoint goes through `evaluate`.
  std::pair<at::Tensor, at::Tensor> forwardPass(const at::Tensor& magnitude, const at::Tensor& phase,
                                                int blockCount, const Evaluate& evaluate) const;

 private:
  TensorMap w_;
  at::ScalarType dtype_;
};
