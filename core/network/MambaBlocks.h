#pragma once

#include <ATen/Tensor.h>

#include "core/kernels/Kernels.h"
#include "core/network/NetworkStructure.h"
#include "core/network/ReUseNetwork.h"

// The Mamba layers of the time-frequency blocks, as the engine computes them.
// A stage's directions and merge are InferenceOps' (see InferenceOps.h and
// NetworkStructure.h); a direction's mixer is here.

// The engine's operations of a direction's mixer (structure::mixer), on any
// kernel set: the scan writes into the rows it is given.
struct MixerKernels {
  const KernelSet& kernels;
  at::Tensor product(const at::Tensor& x, const at::Tensor& w, const char* scope) const;
  at::Tensor convSiLU(const at::Tensor& xz, const MambaDirectionWeights& w, bool reverse) const;
  at::Tensor scan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const MambaDirectionWeights& w,
                  bool reverse, const at::Tensor& out) const;
};

// One direction's mixer over N sequences x [N, L, 64], up to its selective
// scan, written into y [N, L, D] (whose rows may lie further apart). Throws
// CoreError(caught) naming the weight when A_log or x_proj do not fit the scan,
// before the scan runs.
void mambaMixerInto(const KernelSet& kernels, const at::Tensor& x, const MambaDirectionWeights& w, bool reverse,
                    const at::Tensor& y);

// One direction as a layer: x + mixer(x)·out_projᵀ. A stage folds the out_proj
// products into its merge instead (see InferenceOps::merge); this is the layer
// they stand for. Also refuses an out_proj that does not give 64 values from D.
at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaDirectionWeights& w, bool reverse);
