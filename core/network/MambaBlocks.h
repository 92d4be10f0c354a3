#pragma once

#include <ATen/Tensor.h>

#include <string>

#include "core/kernels/Kernels.h"
#include "core/network/NetworkPass.h"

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

// One direction's mixer over N sequences x [N, L, 64], up to its selective
// scan, written into y [N, L, D] (whose rows may lie further apart). Throws
// CoreError(caught) naming the weight when A_log or x_proj do not fit the scan,
// before the scan runs.
void mambaMixerInto(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse,
                    const at::Tensor& y);

// One direction as a layer: x + mixer(x)·out_projᵀ. A stage folds the out_proj
// products into its merge instead (see mambaStage); this is the layer they
// stand for. Also refuses an out_proj that does not give 64 values from D.
at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse);

// Both directions of a stage over the B·A sequences of s [B, A, L, 64], each
// evaluated at its own checkpoint, merged by a product, then bias + layer
// norm + the residual s. The merge runs inside the next evaluation. Each
// direction's out_proj and residual are folded into the merge's weight: one
// product of [y_f, y_b, s] gives what the merge of the two layers' outputs
// would, up to rounding. The result is laid out with the positions first,
// [B, L, A, 64]: the order the block's other stage reads its sequences in, so
// no transpose runs between the stages. A stage whose norm has zero scale and
// shift adds nothing to its residual: unless the pass computes every stage, it
// is skipped and gives its input, seen in that order, value for value.
Deferred mambaStage(const PassContext& pass, const Deferred& s, const std::string& prefix);

// One block over a map [B, T2, F2, 64]: the time stage over B·F2 sequences of
// length T2, then the frequency stage over B·T2 sequences of length F2. The
// result is the map [B, T2, F2, 64] held in the memory order [B, F2, T2, 64],
// which the next block's time stage reads as it lies.
Deferred tsBlock(const PassContext& pass, const Deferred& x, const std::string& name);
