#pragma once

#include <ATen/Tensor.h>

#include <utility>

#include "core/Evaluate.h"
#include "core/kernels/Kernels.h"
#include "core/network/MambaBlocks.h"
#include "core/network/NetworkPass.h"
#include "core/network/NetworkStructure.h"
#include "core/network/ReUseNetwork.h"

// The engine's operations for the structure (NetworkStructure.h): the fused
// kernels, on the prepared weights, each operation one call of the caller's
// evaluation closure, so that whatever the array library or a kernel throws
// leaves the pass there as the core's error.
//
// Feature maps are [B, T, F, C] with the channels last in memory, the layout
// the kernels index; the blocks read that map as it is. Two kinds of map lie
// otherwise and are read as they lie: a planar dense block's ([B][C][T][F]),
// and a stage's result, laid out with its positions first.
class InferenceOps {
 public:
  InferenceOps(const ReUseNetwork& network, const KernelSet& kernels, DenseLayout denseLayout,
               const Evaluate& evaluate, IdentityStages identityStages = IdentityStages::skipped)
      : network_(network),
        kernels_(kernels),
        denseLayout_(denseLayout),
        evaluate_(evaluate),
        identityStages_(identityStages) {}

  template <class Body>
  auto evaluated(Body&& body) const {
    decltype(body()) result;
    evaluate_([&] { result = body(); });
    return result;
  }

  // Magnitude and phase [1, F, T] as the two channels of [1, T + p, F + p, 2]:
  // p zero frames after the last and p zero bins above the top.
  at::Tensor input(const at::Tensor& magnitude, const at::Tensor& phase, int64_t padding) const;
  at::Tensor convNorm(const at::Tensor& x, const ConvNormWeights& layer, const ConvGeometry& geometry) const;

  // Channels last: each layer's input is a new concatenation of the outputs
  // before it and the block's input. Planar: the layers' inputs are runs of
  // channels of one array, allocated once, that holds the outputs of all
  // layers but the last, newest first, then the block's input; each layer's
  // norm writes its output into its run, so no concatenation copies what came
  // before it, and the block never holds two stacks at a time.
  struct DenseStack {
    at::Tensor skip;                  // channels last: the next layer's input
    at::Tensor held;                  // planar: every layer's input
    int64_t grow = 0, outputsHeld = 0;  // planar: channels a layer adds, all of them but the last's
    const DenseBlockWeights* block = nullptr;
    at::Tensor last;                  // the last layer's output
  };
  DenseStack denseStack(const at::Tensor& x, const DenseBlockWeights& block) const;
  at::Tensor denseLayer(DenseStack& stack, int i, const ConvNormWeights& layer, const ConvGeometry& geometry) const;

  at::Tensor upSample(const at::Tensor& x, const UpSamplingWeights& up, int64_t factor, UpAxis axis) const;
  // Only channel 0 is ever used, so only it is computed: float32 [1, T', F'].
  at::Tensor head(const at::Tensor& x, const HeadWeights& head) const;

  // The blocks read the encoder's map as it lies.
  at::Tensor blockMap(const at::Tensor& map) const { return map; }
  at::Tensor decoderMap(const at::Tensor& map) const { return map; }

  at::Tensor block(const at::Tensor& map, const BlockWeights& w) { return structure::timeFrequencyBlock(*this, map, w); }

  // Whether the pass skips the stage (see ReUseNetwork::isIdentityStage).
  bool skipsStage(const StageWeights& stage) const {
    return identityStages_ == IdentityStages::skipped && network_.isIdentityStage(stage);
  }
  // A stage the weights make an identity: its input, seen as a computed
  // stage's result is read ([B, L, A, 64] from [B, A, L, 64]).
  at::Tensor identityStage(const at::Tensor& s, const StageWeights& stage) const;

  // What a stage's merge multiplies, [B·A, L, D_f + D_b + 64]: the forward and
  // the backward direction's scan results, then the stage input. Each
  // direction writes its slice where the merge reads it.
  struct StageRows {
    at::Tensor input;      // [B, A, L, 64]
    at::Tensor sequences;  // [B·A, L, 64]
    at::Tensor values;
    int64_t forwardWidth = 0, backwardWidth = 0;
  };
  StageRows stageRows(const at::Tensor& s, const StageWeights& stage) const;
  // The direction's mixer up to its scan, written into its slice of the rows.
  at::Tensor direction(StageRows& rows, const MambaDirectionWeights& w, bool reverse) const;
  // Each direction's out_proj and residual folded into the merge's weight
  // (made once per network): one product of the rows gives what the merge of
  // the two layers' outputs would, up to rounding. The layer norm writes each
  // row where the [B, L, A, 64] result holds it.
  at::Tensor merge(StageRows& rows, const at::Tensor& forward, const at::Tensor& backward,
                   const StageWeights& stage) const;

  const ReUseNetwork& network() const { return network_; }

 private:
  at::Tensor normalised(const at::Tensor& x, const NormPReLUWeights& norm, const at::Tensor& out) const;
  at::Tensor planarDenseLayer(DenseStack& stack, int i, const ConvNormWeights& layer,
                              const ConvGeometry& geometry) const;

  const ReUseNetwork& network_;
  const KernelSet& kernels_;
  DenseLayout denseLayout_;
  const Evaluate& evaluate_;
  IdentityStages identityStages_;
};
