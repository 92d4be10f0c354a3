// The engine's operations for the convolutional parts of the network: the
// encoder, the dense blocks, the decoders' up-sampling and the heads (the
// stages are in MambaBlocks.cpp), and the pass that puts them together.
#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <array>

#include "core/network/Architecture.h"
#include "core/network/InferenceOps.h"
#include "core/network/NetworkForward.h"
#include "core/network/NetworkStructure.h"
#include "core/network/TimeUpSampling.h"
#include "core/platform/WorkingMemory.h"

namespace {

// Free memory kept at the top of the heap between arrays (see WorkingMemory.h),
// 512 MiB.
constexpr std::size_t kRetainedArrayBytes = std::size_t{512} << 20;

// [B, T, F, C] seen as [B, C, T, F] and back: views, no copies.
at::Tensor planarView(const at::Tensor& map) { return map.permute({0, 3, 1, 2}); }
at::Tensor mapView(const at::Tensor& planar) { return planar.permute({0, 2, 3, 1}); }

// A channels-last map [B, H, W, C] seen as [B, C, H, W] has channels-last
// strides, and so does a weight [O, kH, kW, I] seen as [O, I, kH, kW]: the
// convolution runs on the map's own memory and answers in the same layout.
// A map held planar (a planar dense block's output) is made channels-last
// first. In the planar layout, input, weight and answer are planar, and the
// answer is left so for the dense block's norm and stack.
at::Tensor convolve(const char* scope, const at::Tensor& x, const at::Tensor& w,
                    const c10::optional<at::Tensor>& bias, const ConvGeometry& g,
                    DenseLayout layout = DenseLayout::channelsLast) {
  RECORD_FUNCTION(scope, std::vector<c10::IValue>());
  if (layout == DenseLayout::planar) {
    return mapView(at::conv2d(planarView(x).contiguous(), planarView(w).contiguous(), bias, g.stride, g.padding,
                              g.dilation));
  }
  at::Tensor rows = x;
  ConvGeometry read = g;
  if (!x.is_contiguous() && w.size(1) == 1 && g.padding[0] == 0 && g.stride[0] > 1) {
    // A kernel one row high with a row stride reads every stride-th row only
    // (a quarter of the encoder's map for its strided convolution): only
    // those rows are copied channels-last.
    rows = x.slice(1, 0, x.size(1), g.stride[0]);
    read.stride[0] = 1;
  }
  const at::Tensor out = at::conv2d(rows.contiguous().permute({0, 3, 1, 2}), planarView(w), bias, read.stride,
                                    read.padding, read.dilation);
  return mapView(out).contiguous();
}

// Pads axis 2 by one on each side, convolves, and folds the r·Cu channels of
// each position into r neighbouring positions of Cu channels along axis 2.
at::Tensor subPixelConv(const at::Tensor& x, const UpSamplingWeights& up, int64_t r) {
  const at::Tensor y = convolve(kDecoderScope, x, up.conv, up.bias, ConvGeometry{{1, 1}, {0, 1}, {1, 1}});
  TORCH_CHECK(y.size(3) % r == 0, "weight ", up.name, ".0.conv.weight gives ", y.size(3),
              " channels, not a multiple of the factor ", r);
  return y.view({y.size(0), y.size(1), y.size(2) * r, y.size(3) / r});
}

}  // namespace

at::Tensor InferenceOps::input(const at::Tensor& magnitude, const at::Tensor& phase, int64_t padding) const {
  return evaluated([&] {
    TORCH_CHECK(magnitude.dim() == 3 && magnitude.size(0) == 1 && magnitude.sizes() == phase.sizes(),
                "the network takes magnitude and phase of one shape [1, F, T], not ", magnitude.sizes(), " and ",
                phase.sizes());
    const at::Tensor x = at::stack({magnitude.transpose(1, 2), phase.transpose(1, 2)}, -1).to(network_.dtype());
    return at::constant_pad_nd(x, {0, 0, 0, padding, 0, padding});
  });
}

// The instance norm and PReLU, into `out`.
at::Tensor InferenceOps::normalised(const at::Tensor& x, const NormPReLUWeights& norm, const at::Tensor& out) const {
  kernels_.instanceNormPReLUInto(x, norm.scale, norm.shift, norm.slopes, out);
  return out;
}

// Only the encoder's lifting and strided convolutions are of this kind.
at::Tensor InferenceOps::convNorm(const at::Tensor& x, const ConvNormWeights& layer,
                                  const ConvGeometry& geometry) const {
  return evaluated([&] {
    const at::Tensor y = convolve(kEncoderScope, x, layer.conv, c10::nullopt, geometry);
    return normalised(y, layer.norm, emptyMapLike(y));
  });
}

InferenceOps::DenseStack InferenceOps::denseStack(const at::Tensor& x, const DenseBlockWeights& block) const {
  DenseStack stack;
  stack.skip = x;
  stack.block = &block;
  return stack;
}

at::Tensor InferenceOps::denseLayer(DenseStack& stack, int i, const ConvNormWeights& layer,
                                    const ConvGeometry& geometry) const {
  if (denseLayout_ == DenseLayout::planar) return planarDenseLayer(stack, i, layer, geometry);
  return evaluated([&] {
    if (i > 0) stack.skip = at::cat({stack.last, stack.skip}, -1);
    const at::Tensor y = convolve(stack.block->scope, stack.skip, layer.conv, c10::nullopt, geometry);
    stack.last = normalised(y, layer.norm, emptyMapLike(y));
    return stack.last;
  });
}

// Layer 0 allocates the stack and copies the block's input to its end; layer
// i reads the stack from its own run on, and writes its output into the run
// before it. A layer of another width than the first cannot have a run: it is
// refused when the next layer reads it.
at::Tensor InferenceOps::planarDenseLayer(DenseStack& stack, int i, const ConvNormWeights& layer,
                                          const ConvGeometry& geometry) const {
  return evaluated([&] {
    const at::Tensor& w = layer.conv;
    if (i == 0) {
      stack.grow = w.size(0);
      stack.outputsHeld = (kDenseDepth - 1) * stack.grow;
      const at::Tensor input = planarView(stack.skip);
      stack.held = at::empty({input.size(0), stack.outputsHeld + input.size(1), input.size(2), input.size(3)},
                             input.options());
      stack.held.narrow(1, stack.outputsHeld, input.size(1)).copy_(input);
    } else {
      TORCH_CHECK(stack.last.size(3) == stack.grow, "weight ", stack.block->layers[size_t(i - 1)].name,
                  ".0.weight gives ", stack.last.size(3), " channels where the block's first layer gives ",
                  stack.grow);
    }
    const int64_t first = stack.outputsHeld - i * stack.grow;
    const at::Tensor input = mapView(stack.held.narrow(1, first, stack.held.size(1) - first));
    const at::Tensor y = convolve(stack.block->scope, input, w, c10::nullopt, geometry, DenseLayout::planar);
    const bool hasRun = i + 1 < kDenseDepth && y.size(3) == stack.grow;
    stack.last = normalised(y, layer.norm, hasRun ? mapView(stack.held.narrow(1, first - stack.grow, stack.grow))
                                            : emptyMapLike(y));
    return stack.last;
  });
}

// Frequency is folded along the map's axis 2 as it lies; time where it lies
// too, not between two swaps of time and frequency (see TimeUpSampling.cpp).
at::Tensor InferenceOps::upSample(const at::Tensor& x, const UpSamplingWeights& up, int64_t factor,
                                  UpAxis axis) const {
  return evaluated([&] {
    const at::Tensor folded = axis == UpAxis::frequency ? subPixelConv(x, up, factor)
                                                        : subPixelAlongTime(x, up.conv, up.bias, factor);
    return normalised(folded, up.norm, emptyMapLike(folded));
  });
}

at::Tensor InferenceOps::head(const at::Tensor& x, const HeadWeights& head) const {
  return evaluated([&] {
    return convolve(kDecoderScope, x, head.conv.narrow(0, 0, 1), head.bias.narrow(0, 0, 1), ConvGeometry{})
        .select(3, 0)
        .to(at::kFloat);
  });
}

Estimates runForwardPass(const ReUseNetwork& network, const at::Tensor& magnitude, const at::Tensor& phase,
                         int blockCount, const Evaluate& evaluate, const KernelSet& kernels, DenseLayout denseLayout,
                         IdentityStages identityStages) {
  // The arrays of a pass are freed and allocated again in the same sizes from
  // chunk to chunk; kept in the process, their memory is reused instead of
  // being faulted in afresh (see WorkingMemory.h). Set once, on the first pass.
  static const bool memoryKept = (keepWorkingMemory(kRetainedArrayBytes), true);
  (void)memoryKept;
  requireBlocks(network.tensors(), blockCount);
  InferenceOps ops(network, kernels, denseLayout, evaluate, identityStages);
  return structure::forward(ops, network.tensors(), magnitude, phase, blockCount);
}

Estimates ReUseNetwork::forwardPass(const at::Tensor& magnitude, const at::Tensor& phase, int blockCount,
                                    const Evaluate& evaluate) const {
  return runForwardPass(*this, magnitude, phase, blockCount, evaluate, fusedKernels(vectorWidth_),
                        fastestDenseLayout(vectorWidth_));
}
