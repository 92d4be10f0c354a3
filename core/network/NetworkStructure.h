#pragma once

// The network's structure, written once: a dense encoder, the time-frequency
// blocks, a magnitude and a phase decoder, and their heads. What each step
// computes, and how its arrays lie in memory, is the `Ops` type's: the
// engine's (InferenceOps, core/network) runs the fused kernels in place, the
// trainer's (TrainingOps, train/) differentiable array operations. The
// functions here say which steps run, in which order, on which weights.
//
// An Ops type gives:
//   input(magnitude, phase, padding)        the encoder's two-channel map
//   convNorm(x, prefix, geometry)           convolution, instance norm, PReLU
//   denseStack(x, prefix) / denseLayer(stack, i, name, geometry)
//                                           a dense block's inputs, its layer i
//   upSample(x, prefix, factor, axis)       sub-pixel convolution, norm, PReLU
//   head(x, prefix)                         a head's channel 0, [B, T', F']
//   blockMap(x) / decoderMap(x)             the map as the blocks read it,
//                                           [B, T2, F2, 64], and back
//   skipsStage, identityStage, stageRows, direction, merge: a stage (below)
//   evaluated(body)                         runs a step written here
// and for a direction's mixer (`mixer`), its own or a smaller type's:
//   product(x, w, scope)                    x · wᵀ over the last axis
//   convSiLU(xz, weights, reverse)          causal depthwise convolution, SiLU
//   scan(u, xz, xdbl, weights, reverse, out) the selective scan
#include <ATen/ATen.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/network/Architecture.h"
#include "core/network/ReUseNetwork.h"

struct ConvGeometry {
  std::array<int64_t, 2> stride{1, 1};
  std::array<int64_t, 2> padding{0, 0};
  std::array<int64_t, 2> dilation{1, 1};
};

enum class UpAxis { frequency, time };

// The nine weights of one direction of a stage.
struct MambaWeights {
  std::string prefix;  // e.g. TSMamba.0.time_mamba.forward_blocks, for messages
  at::Tensor inProj;   // [2·D, 64]
  at::Tensor convWeight, convBias;  // [D, 1, K], its taps read as [D, K]; [D]
  at::Tensor xProj;    // [R + 32, D]
  at::Tensor dtWeight, dtBias;  // [D, R], [D]
  at::Tensor aLog;     // [D, 16]
  at::Tensor skip;     // [D], the ".D" weight
  at::Tensor outProj;  // [64, D]
};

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
at::Tensor denseBlock(Ops& ops, const at::Tensor& x, const std::string& prefix) {
  auto stack = ops.denseStack(x, prefix);
  at::Tensor y;
  for (int i = 0; i < kDenseDepth; ++i) y = ops.denseLayer(stack, i, part::denseLayerName(prefix, i), denseGeometry(i));
  return y;
}

template <class Ops>
at::Tensor encoder(Ops& ops, const at::Tensor& magnitude, const at::Tensor& phase) {
  const at::Tensor lifted = ops.convNorm(ops.input(magnitude, phase, kInputPadding), part::kLifting, ConvGeometry{});
  const at::Tensor dense = denseBlock(ops, lifted, part::kEncoderDense);
  return ops.convNorm(dense, part::kStrided, stridedGeometry());
}

// A direction's weights, read in this order through `weight(name)`.
template <class Lookup>
MambaWeights mambaWeights(const std::string& prefix, const Lookup& weight) {
  MambaWeights w;
  w.prefix = prefix;
  w.inProj = weight(prefix + ".in_proj.weight");
  w.convWeight = weight(prefix + ".conv1d.weight");
  w.convBias = weight(prefix + ".conv1d.bias");
  w.xProj = weight(prefix + ".x_proj.weight");
  w.dtWeight = weight(prefix + ".dt_proj.weight");
  w.dtBias = weight(prefix + ".dt_proj.bias");
  w.aLog = weight(prefix + ".A_log");
  w.skip = weight(prefix + ".D");
  w.outProj = weight(prefix + ".out_proj.weight");
  return w;
}

// A direction's Mamba mixer over sequences x [N, L, 64], up to its selective
// scan: in_proj gives the inner sequence and its gate (xz), the causal
// depthwise convolution and SiLU the scan's input u, x_proj the low-rank step
// sizes and the state's input and output maps (xdbl); the scan of u, gated by
// z, is the result, [N, L, D] (written into `out` where the Ops type writes in place).
template <class Ops, class Out>
at::Tensor mixer(const Ops& ops, const at::Tensor& x, const MambaWeights& w, bool reverse, const Out& out) {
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
at::Tensor stage(Ops& ops, const at::Tensor& s, const std::string& prefix) {
  if (ops.skipsStage(prefix)) return ops.identityStage(s, prefix);
  auto rows = ops.stageRows(s, prefix);
  const at::Tensor forward = ops.direction(rows, prefix + part::kForwardDirection, false);
  const at::Tensor backward = ops.direction(rows, prefix + part::kBackwardDirection, true);
  return ops.merge(rows, forward, backward, prefix);
}

// One block over a map [B, T2, F2, 64]: the time stage over one sequence per
// bin, then the frequency stage over one sequence per frame.
template <class Ops>
at::Tensor timeFrequencyBlock(Ops& ops, const at::Tensor& map, const std::string& name) {
  const at::Tensor timeDone = stage(ops, map.transpose(1, 2), name + part::kTimeStage);
  const at::Tensor frequencyDone = stage(ops, timeDone, name + part::kFrequencyStage);
  return frequencyDone.transpose(1, 2);
}

// Dense block, then frequency up 2-fold, then time up 4-fold.
template <class Ops>
at::Tensor decoder(Ops& ops, const at::Tensor& x, const std::string& prefix) {
  const at::Tensor y = denseBlock(ops, x, prefix + part::kDecoderDense);
  const at::Tensor wider = ops.upSample(y, prefix + part::kFrequencyUp, kFrequencyStride, UpAxis::frequency);
  return ops.upSample(wider, prefix + part::kTimeUp, kTimeStride, UpAxis::time);
}

// [B, T', F'] → [B, F, T]: drops what the padding and the up-sampling added.
inline at::Tensor binsByFrames(const at::Tensor& x, int64_t bins, int64_t frames) {
  return x.transpose(1, 2).narrow(1, 0, bins).narrow(2, 0, frames).contiguous();
}

// magnitude, phase: [B, F, T], ln(1 + |X|) and arg X. The first `blockCount`
// blocks run.
template <class Ops>
Estimates forward(Ops& ops, const at::Tensor& magnitude, const at::Tensor& phase, int blockCount) {
  at::Tensor e = ops.blockMap(encoder(ops, magnitude, phase));
  for (int n = 0; n < blockCount; ++n) e = timeFrequencyBlock(ops, e, part::blockName(n));
  e = ops.decoderMap(e);

  const at::Tensor estimate = ops.head(decoder(ops, e, part::kMaskDecoder), part::kMagnitudeHead);
  const at::Tensor phased = decoder(ops, e, part::kPhaseDecoder);
  const at::Tensor imaginary = ops.head(phased, part::kPhaseImaginaryHead);
  const at::Tensor real = ops.head(phased, part::kPhaseRealHead);
  return ops.evaluated([&] {
    // The encoder has checked the input's shape by now.
    const int64_t bins = magnitude.size(1), frames = magnitude.size(2);
    return Estimates{binsByFrames(estimate, bins, frames), binsByFrames(at::atan2(imaginary, real), bins, frames)};
  });
}

}  // namespace structure
