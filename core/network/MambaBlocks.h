#pragma once

#include <ATen/Tensor.h>

#include <string>

#include "core/kernels/Kernels.h"
#include "core/network/ReUseNetwork.h"

// The Mamba layers of the time-frequency blocks, as the engine computes them.
// A stage's directions and merge are InferenceOps' (see InferenceOps.h and
// NetworkStructure.h); a direction's mixer is here.

// The nine weights of one direction of a stage, read in this order.
struct MambaWeights {
  std::string prefix;  // e.g. TSMamba.0.time_mamba.forward_blocks, for messages
  at::Tensor inProj;   // [2·D, 64]
  at::Tensor convWeight, convBias;  // [D, K], [D]
  at::Tensor xProj;    // [R + 32, D]
  at::Tensor dtWeight, dtBias;  // [D, R], [D]
  at::Tensor aLog;     // [D, 16]
  at::Tensor skip;     // [D], the ".D" weight
  at::Tensor outProj;  // [64, D]
};

MambaWeights readMambaWeights(const ReUseNetwork& network, const std::string& prefix);

// One direction's mixer over N sequences x [N, L, 64], up to its selective
// scan, written into y [N, L, D] (whose rows may lie further apart). Throws
// CoreError(caught) naming the weight when A_log or x_proj do not fit the scan,
// before the scan runs.
void mambaMixerInto(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse,
                    const at::Tensor& y);

// One direction as a layer: x + mixer(x)·out_projᵀ. A stage folds the out_proj
// products into its merge instead (see InferenceOps::merge); this is the layer
// they stand for. Also refuses an out_proj that does not give 64 values from D.
at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse);
