#pragma once

#include <ATen/Tensor.h>

#include <string>

#include "core/Kernels.h"
#include "core/NetworkPass.h"

// The time-frequency blocks between the encoder and the decoders: each runs a
// bidirectional stage of Mamba layers along time, then one along frequency.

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

MambaWeights readMambaWeights(const PassContext& pass, const std::string& prefix);

// x · wᵀ over the last axis: [..., K] with [M, K] gives [..., M].
at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w);

// One direction over N sequences [N, L, 64]: x + Mamba(x)·out_projᵀ. Throws
// CoreError(caught) naming the weight when A_log or x_proj do not fit the scan,
// before the scan runs.
at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse);

// mambaLayer written into `out`, an [N, L, 64] view whose rows may lie further
// apart (one half of the stage's two-direction array). Also refuses an
// out_proj that does not give 64 values per position.
void mambaLayerInto(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse,
                    at::Tensor& out);

// Both directions of a stage over s [N, L, 64], each evaluated at its own
// checkpoint, merged by a product, then bias + layer norm + the residual s.
// The merge runs inside the next evaluation.
Deferred mambaStage(const PassContext& pass, const Deferred& s, const std::string& prefix);

// One block over a map [B, T2, F2, 64]: the time stage over B·F2 sequences of
// length T2, then the frequency stage over B·T2 sequences of length F2.
Deferred tsBlock(const PassContext& pass, const Deferred& x, const std::string& name);
