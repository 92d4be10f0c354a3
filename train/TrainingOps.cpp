#include "train/TrainingOps.h"

#include <ATen/ATen.h>

#include <vector>

#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "train/Recomputed.h"
#include "train/ScanFunction.h"

namespace {

// x · wᵀ over the last axis, as a 1×1 convolution over the rows held
// channels-last, which the convolution library runs on the shared thread pool
// several times faster than the BLAS product, and differentiates. (The
// engine's product, core/kernels/Products.h, has no gradient.)
at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w) {
  std::vector<int64_t> shape = x.sizes().vec();
  shape.back() = w.size(0);
  // All leading axes fold into one row axis, since the convolution mixes channels only. With x [2,
  // 5, 64] and w [128, 64], rows is 10, the image is [1, 64, 10, 1], the output [1, 128, 10, 1],
  // and the result [2, 5, 128].
  const int64_t rows = x.numel() / x.size(-1);
  const at::Tensor image = x.contiguous().view({1, rows, 1, x.size(-1)}).permute({0, 3, 1, 2});
  const at::Tensor out = at::conv2d(image, w.view({w.size(0), w.size(1), 1, 1}));
  return out.permute({0, 2, 3, 1}).reshape(shape);
}

}  // namespace

at::Tensor TrainingOps::normPReLU(const at::Tensor& x, const NormPReLUWeights& norm) {
  const at::Tensor normed = at::instance_norm(x, norm.scale, norm.shift, {}, {},
                                              /*use_input_stats=*/true, 0.0, kNetworkNormEpsilon, false);
  return at::prelu(normed, norm.slopes);
}

at::Tensor TrainingOps::input(const at::Tensor& magnitude, const at::Tensor& phase, int64_t padding) const {
  const at::Tensor x = at::stack({magnitude, phase}, 1).transpose(2, 3);
  // Pads are listed from the last axis backwards: the first pair extends frequency at its end, the
  // second time.
  return at::constant_pad_nd(x, {0, padding, 0, padding});
}

at::Tensor TrainingOps::convNorm(const at::Tensor& x, const ConvNormWeights& layer, const ConvGeometry& g) const {
  return normPReLU(at::conv2d(x, layer.conv, {}, g.stride, g.padding, g.dilation), layer.norm);
}

at::Tensor TrainingOps::denseLayer(DenseStack& stack, int i, const ConvNormWeights& layer,
                                   const ConvGeometry& g) const {
  if (i > 0) stack.skip = at::cat({stack.last, stack.skip}, 1);
  stack.last = convNorm(stack.skip, layer, g);
  return stack.last;
}

at::Tensor TrainingOps::upSample(const at::Tensor& x, const UpSamplingWeights& up, int64_t factor,
                                 UpAxis axis) const {
  // The sub-pixel convolution along the last axis: pads it by one on each
  // side, convolves, and makes channel j·Cu + c of position w channel c of
  // position w·r + j.
  const auto alongLast = [&](const at::Tensor& map) {
    const at::Tensor padded = at::constant_pad_nd(map, {1, 1});
    const at::Tensor y = at::conv2d(padded, up.conv, up.bias);
    const int64_t b = y.size(0), cu = y.size(1) / factor, h = y.size(2), w = y.size(3);
    const at::Tensor folded =
        y.view({b, factor, cu, h, w}).permute({0, 2, 3, 4, 1}).reshape({b, cu, h, w * factor});
    return normPReLU(folded, up.norm);
  };
  if (axis == UpAxis::frequency) return alongLast(x);
  return alongLast(x.transpose(2, 3)).transpose(2, 3);
}

at::Tensor TrainingOps::head(const at::Tensor& x, const HeadWeights& head) const {
  return at::conv2d(x, head.conv, head.bias).select(1, 0);
}

at::Tensor TrainingOps::block(const at::Tensor& map, const BlockWeights& w) const {
  if (!recomputed_) return structure::timeFrequencyBlock(*this, map, w);
  // The body outlives this pass: it holds operations of its own, which keep
  // nothing for a backward pass, and the block's weights, which the network does.
  const TrainingOps plain(width_, fused_);
  return recomputedInBackward(map, recomputed_->at(&w),
                              [plain, &w](const at::Tensor& x) { return structure::timeFrequencyBlock(plain, x, w); });
}

TrainingOps::StageRows TrainingOps::stageRows(const at::Tensor& s, const StageWeights&) const {
  return {s, s.reshape({s.size(0) * s.size(1), s.size(2), s.size(3)})};
}

at::Tensor TrainingOps::direction(StageRows& rows, const MambaDirectionWeights& w, bool reverse) const {
  return structure::mixer(*this, rows.sequences, w, reverse, nullptr);
}

at::Tensor TrainingOps::product(const at::Tensor& x, const at::Tensor& w, const char*) const {
  return timesTransposed(x, w);
}

at::Tensor TrainingOps::convSiLU(const at::Tensor& xz, const MambaDirectionWeights& w, bool reverse) const {
  const at::Tensor& taps = w.convWeight;
  return composed::convSiLU(xz, taps.view({taps.size(0), taps.size(2)}), w.convBias, reverse);
}

at::Tensor TrainingOps::scan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                             const MambaDirectionWeights& w,
                             bool reverse, std::nullptr_t) const {
  if (fused_ == FusedOps::compositions) {
    return composedDifferentiableScan(u, xz, xdbl, w.dtWeight, w.dtBias, w.aLog, w.skip, reverse);
  }
  return differentiableScan(u, xz, xdbl, w.dtWeight, w.dtBias, w.aLog, w.skip, reverse, width_);
}

at::Tensor TrainingOps::merge(StageRows& rows, const at::Tensor& forward, const at::Tensor& backward,
                              const StageWeights& stage) const {
  const at::Tensor& s = rows.sequences;
  const at::Tensor f = s + timesTransposed(forward, stage.forward.outProj);
  const at::Tensor g = s + timesTransposed(backward, stage.backward.outProj);
  const at::Tensor p = timesTransposed(at::cat({f, g}, -1), stage.outputProj);
  const at::Tensor out = composed::biasLayerNormResidual(p, stage.outputBias, stage.normScale, stage.normShift, s);
  const at::IntArrayRef shape = rows.input.sizes();
  return out.view({shape[0], shape[1], shape[2], shape[3]}).transpose(1, 2);
}
