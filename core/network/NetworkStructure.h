#pragma once

// The network's structure, written once: a dense encoder, the time-frequency
// blocks, a magnitude and a phase decoder, and their heads. What each step
// computes, and how its arrays lie in memory, is the `Ops` type's: the
// engine's (InferenceOps, core/network) runs the fused kernels in place, the
// trainer's (TrainingOps, train/) differentiable array operations. The
// functions here say which steps run, in which order, on which weights.
//
// Every step takes the fields of the weight set it reads (NetworkWeights.h),
// bound once when the weights were loaded. An Ops type gives:
//   input(magnitude, phase, padding)        the encoder's two-channel map
//   convNorm(x, layer, geometry)            convolution, instance norm, PReLU
//   denseStack(x, block) / denseLayer(stack, i, layer, geometry)
//                                           a dense block's inputs, its layer i
//   upSample(x, up, factor, axis)           sub-pixel convolution, norm, PReLU
//   head(x, head)                           a head's channel 0, [B, T', F']
//   blockMap(x) / decoderMap(x)             the map as the blocks read it,
//                                           [B, T2, F2, 64], and back
//   block(map, weights)                     a time-frequency block: as
//                                           timeFrequencyBlock (below) writes
//                                           it, or computed again later
//   skipsStage, identityStage, stageRows, direction, merge: a stage (below)
//   evaluated(body)                         runs a step written here
// and for a direction's mixer (`mixer`), its own or a smaller type's:
//   product(x, w, scope)                    x · wᵀ over the last axis
//   convSiLU(xz, weights, reverse)          causal depthwise convolution, SiLU
//   scan(u, xz, xdbl, weights, reverse, out) the selective scan
#include <ATen/ATen.h>

#include <array>
#include <cstdint>

#include "core/network/NetworkWeights.h"
#include "core/network/ReUseNetwork.h"

struct ConvGeometry {
  std::array<int64_t, 2> stride{1, 1};
  std::array<int64_t, 2> padding{0, 0};
  std::array<int64_t, 2> dilation{1, 1};
};

enum class UpAxis { frequency, time };

namespace structure {

// Frames and bins of zeros after the input, before the encoder.
constexpr int64_t kInputPadding = 2;
// The encoder's strided convolution shrinks time 4-fold and frequency 2-fold;
// the decoders grow frequency first, then time.
constexpr int64_t kTimeStride = 4, kFrequencyStride = 2;

inline ConvGeometry stridedGeometry() { return {{kTimeStride, kFrequencyStride}, {0, 0}, {1, 1}}; }

// Layer i of a dense block dilates time by 2^i (1, 2, 4, 8) and pads to keep
// the map's size.
inline ConvGeometry denseGeometry(int i) {
  const int64_t d = int64_t{1} << i;
  return {{1, 1}, {d, 1}, {d, 1}};
}

// Each layer sees its predecessors' outputs, newest first, then the block's
// input. Returns the last layer's output.
template <class Ops>
at::Tensor denseBlock(Ops& ops, const at::Tensor& x, const DenseBlockWeights& block) {
  auto stack = ops.denseStack(x, block);
  at::Tensor y;
  for (int i = 0; i < kDenseDepth; ++i) y = ops.denseLayer(stack, i, block.layers[size_t(i)], denseGeometry(i));
  return y;
}

template <class Ops>
at::Tensor encoder(Ops& ops, const EncoderWeights& w, const at::Tensor& magnitude, const at::Tensor& phase) {
  const at::Tensor lifted = ops.convNorm(ops.input(magnitude, phase, kInputPadding), w.lifting, ConvGeometry{});
  const at::Tensor dense = denseBlock(ops, lifted, w.dense);
  return ops.convNorm(dense, w.strided, stridedGeometry());
}

// A direction's Mamba mixer over sequences x [N, L, 64], up to its selective
// scan: in_proj gives the inner sequence and its gate (xz), the causal
// depthwise convolution and SiLU the scan's input u, x_proj the low-rank step
// sizes and the state's input and output maps (xdbl); the scan of u, gated by
// z, is the result, [N, L, D] (written into `out` where the Ops type writes in place).
template <class Ops, class Out>
at::Tensor mixer(Ops&& ops, const at::Tensor& x, const MambaDirectionWeights& w, bool reverse, const Out& out) {
  const at::Tensor xz = ops.product(x, w.inProj, "mamba_in_proj");
  const at::Tensor u = ops.convSiLU(xz, w, reverse);
  const at::Tensor xdbl = ops.product(u, w.xProj, "mamba_x_proj");
  return ops.scan(u, xz, xdbl, w, reverse, out);
}

// A bidirectional stage over the sequences of s [B, A, L, 64] (A sequences of
// length L per batch element). Each direction runs its Mamba mixer up to the
// selective scan; the merge adds each direction's out_proj to its input, puts
// the two side by side through output_proj, and gives bias + layer norm + the
// residual s, laid out [B, L, A, 64]: the sequences of the other axis. A stage
// whose norm has zero scale and shift is its input (the Ops type may skip it).
template <class Ops>
at::Tensor stage(Ops& ops, const at::Tensor& s, const StageWeights& w) {
  if (ops.skipsStage(w)) return ops.identityStage(s, w);
  auto rows = ops.stageRows(s, w);
  const at::Tensor forward = ops.direction(rows, w.forward, false);
  const at::Tensor backward = ops.direction(rows, w.backward, true);
  return ops.merge(rows, forward, backward, w);
}

// One block over a map [B, T2, F2, 64]: the time stage over one sequence per
// bin, then the frequency stage over one sequence per frame.
template <class Ops>
at::Tensor timeFrequencyBlock(Ops& ops, const at::Tensor& map, const BlockWeights& w) {
  const at::Tensor timeDone = stage(ops, map.transpose(1, 2), w.time);
  const at::Tensor frequencyDone = stage(ops, timeDone, w.frequency);
  return frequencyDone.transpose(1, 2);
}

// Dense block, then frequency up 2-fold, then time up 4-fold.
template <class Ops>
at::Tensor decoder(Ops& ops, const at::Tensor& x, const DecoderWeights& w) {
  const at::Tensor y = denseBlock(ops, x, w.dense);
  const at::Tensor wider = ops.upSample(y, w.frequencyUp, kFrequencyStride, UpAxis::frequency);
  return ops.upSample(wider, w.timeUp, kTimeStride, UpAxis::time);
}

// [B, T', F'] → [B, F, T]: drops what the padding and the up-sampling added.
inline at::Tensor binsByFrames(const at::Tensor& x, int64_t bins, int64_t frames) {
  return x.transpose(1, 2).narrow(1, 0, bins).narrow(2, 0, frames).contiguous();
}

// magnitude, phase: [B, F, T], ln(1 + |X|) and arg X. The first `blockCount`
// blocks run; the weight set must hold them (see requireBlocks).
template <class Ops>
Estimates forward(Ops& ops, const NetworkWeights& w, const at::Tensor& magnitude, const at::Tensor& phase,
                  int blockCount) {
  at::Tensor e = ops.blockMap(encoder(ops, w.encoder, magnitude, phase));
  for (int n = 0; n < blockCount; ++n) e = ops.block(e, w.blocks.at(size_t(n)));
  e = ops.decoderMap(e);

  const at::Tensor estimate = ops.head(decoder(ops, e, w.maskDecoder), w.magnitudeHead);
  const at::Tensor phased = decoder(ops, e, w.phaseDecoder);
  const at::Tensor imaginary = ops.head(phased, w.phaseImaginaryHead);
  const at::Tensor real = ops.head(phased, w.phaseRealHead);
  return ops.evaluated([&] {
    // The encoder has checked the input's shape by now.
    const int64_t bins = magnitude.size(1), frames = magnitude.size(2);
    return Estimates{binsByFrames(estimate, bins, frames), binsByFrames(at::atan2(imaginary, real), bins, frames)};
  });
}

}  // namespace structure
