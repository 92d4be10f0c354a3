#pragma once

#include <ATen/Tensor.h>

#include <cstddef>
#include <map>
#include <vector>

#include "core/network/NetworkStructure.h"
#include "core/network/ReUseNetwork.h"
#include "train/TrainingDevice.h"

// The trainer's operations for the structure (core/network/NetworkStructure.h):
// differentiable array operations, and the selective scan with its gradient
// (ScanFunction.h), on the fields of the weight set in the file's layouts
// ([out, in, kH, kW] convolutions, [D, 1, K] taps), so that what it trains is
// what the engine loads. Feature maps are planar ([B, C, T, F]) in
// the convolutions; the blocks read them channels last, [B, T2, F2, 64], as
// the engine does. Every stage is computed: the blocks a network holds
// beyond those trained are not run at all.
class TrainingOps {
 public:
  // The scan kernel runs on `width` lanes. `fused`: the engine's kernels
  // (host memory only) or their compositions for the operations the engine
  // fuses (TrainingDevice.h).
  //
  // `recomputed`, when given, holds for each block the tensors of it that
  // training changes: those blocks keep none of their arrays for the backward
  // pass, which computes them again (recomputedInBackward).
  using BlockTensors = std::map<const BlockWeights*, std::vector<at::Tensor>>;
  explicit TrainingOps(VectorWidth width, FusedOps fused = FusedOps::kernels, const BlockTensors* recomputed = nullptr)
      : width_(width), fused_(fused), recomputed_(recomputed) {}

  template <class Body>
  auto evaluated(Body&& body) const {
    return body();
  }

  // [B, 2, T + p, F + p]: channel 0 the magnitude, channel 1 the phase, then zeros.
  at::Tensor input(const at::Tensor& magnitude, const at::Tensor& phase, int64_t padding) const;
  at::Tensor convNorm(const at::Tensor& x, const ConvNormWeights& layer, const ConvGeometry& geometry) const;

  // Each layer's input is a new concatenation of the outputs before it and
  // the block's input.
  struct DenseStack {
    at::Tensor skip, last;
  };
  DenseStack denseStack(const at::Tensor& x, const DenseBlockWeights&) const { return {x, {}}; }
  at::Tensor denseLayer(DenseStack& stack, int i, const ConvNormWeights& layer, const ConvGeometry& geometry) const;

  // Time is up-sampled between two swaps of time and frequency.
  at::Tensor upSample(const at::Tensor& x, const UpSamplingWeights& up, int64_t factor, UpAxis axis) const;
  // [B, T', F']: the head's channel 0.
  at::Tensor head(const at::Tensor& x, const HeadWeights& head) const;

  at::Tensor blockMap(const at::Tensor& map) const { return map.permute({0, 2, 3, 1}); }
  at::Tensor decoderMap(const at::Tensor& map) const { return map.permute({0, 3, 1, 2}); }

  at::Tensor block(const at::Tensor& map, const BlockWeights& w) const;
  bool skipsStage(const StageWeights&) const { return false; }
  at::Tensor identityStage(const at::Tensor& s, const StageWeights&) const { return s.transpose(1, 2); }

  struct StageRows {
    at::Tensor input;      // [B, A, L, 64]
    at::Tensor sequences;  // [B·A, L, 64]
  };
  StageRows stageRows(const at::Tensor& s, const StageWeights& stage) const;
  // The direction's mixer up to its scan (structure::mixer): [B·A, L, D].
  at::Tensor direction(StageRows& rows, const MambaDirectionWeights& w, bool reverse) const;
  at::Tensor product(const at::Tensor& x, const at::Tensor& w, const char* scope) const;
  at::Tensor convSiLU(const at::Tensor& xz, const MambaDirectionWeights& w, bool reverse) const;
  // A new array: the scan's gradient needs its own (`out` is not used).
  at::Tensor scan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const MambaDirectionWeights& w,
                  bool reverse, std::nullptr_t out) const;
  // As written: each direction's layer output s + y·out_projᵀ, the two side by
  // side through output_proj, then bias + layer norm + s.
  at::Tensor merge(StageRows& rows, const at::Tensor& forward, const at::Tensor& backward,
                   const StageWeights& stage) const;

 private:
  static at::Tensor normPReLU(const at::Tensor& x, const NormPReLUWeights& norm);

  VectorWidth width_;
  FusedOps fused_;
  const BlockTensors* recomputed_;
};
