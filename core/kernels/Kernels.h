#pragma once

#include <ATen/Tensor.h>

#include <functional>

#include "core/kernels/VectorWidth.h"

// The network's most frequent fused steps as CPU kernels of our own. Each reads
// its inputs in whatever element type they have, computes in float32 and writes
// the output in the type of its first argument. Every kernel checks the sizes it
// indexes with, so a mismatched weight raises an array-library error instead of
// reading out of bounds; the network's own shape rules are the caller's.

// What every instance and layer norm of the network adds to the variance: the
// kernels, their plain-operation compositions and the trainer all take it here.
inline constexpr double kNetworkNormEpsilon = 1e-5;

// x: [BT, H, W, C]; scale, shift, slopes: [C]. Instance normalisation over the
// H·W plane of each (instance, channel), epsilon kNetworkNormEpsilon, then
// scale and shift, then PReLU with one slope per channel. A map held planar in
// memory ([BT][C][H][W], the permuted view of a planar array) is read as it
// lies and answered in the same layout.
at::Tensor instanceNormPReLU(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                             const at::Tensor& slopes);

// instanceNormPReLU written into y, of x's shape. Written as it lies when y
// has x's layout, where for a planar map each (instance, channel) plane only
// has to be one run of values: y can be a run of channels of a wider planar
// array, which a dense block stacks its layers' outputs in. Any other y is
// filled through a copy. y must not overlap x.
void instanceNormPReLUInto(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                           const at::Tensor& slopes, const at::Tensor& y);

// An uninitialised array of x's shape and type; for a map held planar, held
// planar too.
at::Tensor emptyMapLike(const at::Tensor& x);

// xz: [B, L, 2·D] (convolution half first); cw: [D, K]; cb: [D]. The depthwise
// convolution of the first D channels along the sequence, plus bias, through
// SiLU. Forward, position t sees t − K + 1 … t; reverse, t … t + K − 1; the
// outside of the sequence counts as zero. Result [B, L, D].
at::Tensor convSiLU(const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse,
                    VectorWidth width);

// The selective scan of one Mamba direction. u: [B, L, D]; xz: [B, L, 2·D] (its
// second half is the gate); xdbl: [B, L, R + 32] (step-size input, B, C);
// dtw: [D, R]; dtb, dv: [D]; alog: [D, 16]. A 16-value state per (sequence,
// channel) runs from the first position to the last, or from the last to the
// first when reversed. Result [B, L, D].
at::Tensor selectiveScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                         const at::Tensor& dv, bool reverse, VectorWidth width);

// selectiveScan written into y, [B, L, D]. Its rows may lie further apart than
// D (a slice of a wider array), so a caller can gather several results in one
// array without copying them there.
void selectiveScanInto(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                       const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                       const at::Tensor& y, VectorWidth width);

// x, res: same shape, last axis 64; pb, w, b: [64]. Each row becomes
// LayerNorm(x + pb) · w + b + res, over its 64 values, epsilon 1e-5.
at::Tensor biasLayerNormResidual(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                 const at::Tensor& b, const at::Tensor& res, VectorWidth width);

// biasLayerNormResidual written into y, of x's shape. The rows of y (its last
// axis, 64 adjacent values) may lie wherever the strides of its other axes put
// them: through a transposed view a caller lays the result out for what reads
// it next, without a copy. y must not overlap x or res.
void biasLayerNormResidualInto(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                               const at::Tensor& res, const at::Tensor& y, VectorWidth width);

// The population variance from the sums S1 = Σ v and S2 = Σ v² of n values,
// S2/n − (S1/n)²; rounding can make that fall just below zero, so it is clamped.
float populationVariance(float s1, float s2, float n);

// The width of a Mamba state and of a layer-norm row.
constexpr int64_t kStateSize = 16;
constexpr int64_t kRowWidth = 64;

// One implementation of each fused step. The network runs with the fused
// kernels; the plain-operation compositions give the same values and hold the
// kernels to account in the tests and the benchmarks. Each set is made for
// one vector width, once.
struct KernelSet {
  std::function<void(const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&)>
      instanceNormPReLUInto;
  std::function<at::Tensor(const at::Tensor&, const at::Tensor&, const at::Tensor&, bool)> convSiLU;
  std::function<void(const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&,
                     const at::Tensor&, const at::Tensor&, bool, const at::Tensor&)>
      selectiveScanInto;
  std::function<void(const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&,
                     const at::Tensor&)>
      biasLayerNormResidualInto;
};

// The fused kernels on `width` lanes: sixteen only where the processor has
// them (processVectorWidth()); eight run everywhere, so that both can be
// compared on one machine.
const KernelSet& fusedKernels(VectorWidth width);
