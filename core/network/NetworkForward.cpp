// The engine's operations for the convolutional parts of the network: the
// encoder, the dense blocks, the decoders' up-sampling and the heads (the
// stages are in MambaBlocks.cpp), and the pass that puts them together.
#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <array>
#include <string>

#include "core/network/Architecture.h"
#include "core/network/InferenceOps.h"
#include "core/network/NetworkForward.h"
#include "core/network/NetworkStructure.h"
#include "core/network/TimeUpSampling.h"
#include "core/platform/WorkingMemory.h"

namespace {

// Free memory kept at the top of the heap between arrays: the engine's cache
// limit for the array library, 512 MiB.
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

// The encoder's convolutions are recorded apart from the decoders' (see
// bench/LayerProfile.h).
const char* scopeOf(const std::string& prefix) {
  return prefix.rfind("dense_encoder", 0) == 0 ? "encoder_conv" : "decoder_conv";
}

// Pads axis 2 by one on each side, convolves, and folds the r·Cu channels of
// each position into r neighbouring positions of Cu channels along axis 2.
at::Tensor subPixelConv(const at::Tensor& x, const at::Tensor& w, const at::Tensor& bias, const std::string& prefix,
                        int64_t r) {
  const at::Tensor y = convolve("decoder_conv", x, w, bias, ConvGeometry{{1, 1}, {0, 1}, {1, 1}});
  TORCH_CHECK(y.size(3) % r == 0, "weight ", prefix, ".conv.weight gives ", y.size(3),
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

// "<prefix>.1.weight", "<prefix>.1.bias" (instance norm), "<prefix>.2.weight" (PReLU), into `out`.
at::Tensor InferenceOps::normalised(const at::Tensor& x, const std::string& prefix, const at::Tensor& out) const {
  kernels_.instanceNormPReLUInto(x, network_.weight(prefix + ".1.weight"), network_.weight(prefix + ".1.bias"),
                                 network_.weight(prefix + ".2.weight"), out);
  return out;
}

at::Tensor InferenceOps::convNorm(const at::Tensor& x, const std::string& prefix, const ConvGeometry& geometry) const {
  return evaluated([&] {
    const at::Tensor y = convolve(scopeOf(prefix), x, network_.weight(prefix + ".0.weight"), c10::nullopt, geometry);
    return normalised(y, prefix, emptyMapLike(y));
  });
}

InferenceOps::DenseStack InferenceOps::denseStack(const at::Tensor& x, const std::string& prefix) const {
  DenseStack stack;
  stack.skip = x;
  stack.prefix = prefix;
  return stack;
}

at::Tensor InferenceOps::denseLayer(DenseStack& stack, int i, const std::string& name,
                                    const ConvGeometry& geometry) const {
  if (denseLayout_ == DenseLayout::planar) return planarDenseLayer(stack, i, name, geometry);
  return evaluated([&] {
    if (i > 0) stack.skip = at::cat({stack.last, stack.skip}, -1);
    const at::Tensor y =
        convolve(scopeOf(name), stack.skip, network_.weight(name + ".0.weight"), c10::nullopt, geometry);
    stack.last = normalised(y, name, emptyMapLike(y));
    return stack.last;
  });
}

// Layer 0 allocates the stack and copies the block's input to its end; layer
// i reads the stack from its own run on, and writes its output into the run
// before it. A layer of another width than the first cannot have a run: it is
// refused when the next layer reads it.
at::Tensor InferenceOps::planarDenseLayer(DenseStack& stack, int i, const std::string& name,
                                          const ConvGeometry& geometry) const {
  return evaluated([&] {
    const at::Tensor w = network_.weight(name + ".0.weight");
    if (i == 0) {
      stack.grow = w.size(0);
      stack.outputsHeld = (kDenseDepth - 1) * stack.grow;
      const at::Tensor input = planarView(stack.skip);
      stack.held = at::empty({input.size(0), stack.outputsHeld + input.size(1), input.size(2), input.size(3)},
                             input.options());
      stack.held.narrow(1, stack.outputsHeld, input.size(1)).copy_(input);
    } else {
      TORCH_CHECK(stack.last.size(3) == stack.grow, "weight ", part::denseLayerName(stack.prefix, i - 1),
                  ".0.weight gives ", stack.last.size(3), " channels where the block's first layer gives ",
                  stack.grow);
    }
    const int64_t first = stack.outputsHeld - i * stack.grow;
    const at::Tensor input = mapView(stack.held.narrow(1, first, stack.held.size(1) - first));
    const at::Tensor y = convolve(scopeOf(name), input, w, c10::nullopt, geometry, DenseLayout::planar);
    const bool hasRun = i + 1 < kDenseDepth && y.size(3) == stack.grow;
    stack.last = normalised(y, name, hasRun ? mapView(stack.held.narrow(1, first - stack.grow, stack.grow))
                                            : emptyMapLike(y));
    return stack.last;
  });
}

// Frequency is folded along the map's axis 2 as it lies; time where it lies
// too, not between two swaps of time and frequency (see TimeUpSampling.cpp).
at::Tensor InferenceOps::upSample(const at::Tensor& x, const std::string& prefix, int64_t factor,
                                  UpAxis axis) const {
  return evaluated([&] {
    const at::Tensor w = network_.weight(prefix + ".0.conv.weight");
    const at::Tensor bias = network_.weight(prefix + ".0.conv.bias");
    const at::Tensor folded = axis == UpAxis::frequency ? subPixelConv(x, w, bias, prefix + ".0", factor)
                                                        : subPixelAlongTime(x, w, bias, factor);
    return normalised(folded, prefix, emptyMapLike(folded));
  });
}

at::Tensor InferenceOps::head(const at::Tensor& x, const std::string& prefix) const {
  return evaluated([&] {
    const at::Tensor w = network_.weight(prefix + ".weight");
    const at::Tensor bias = network_.weight(prefix + ".bias");
    return convolve("decoder_conv", x, w.narrow(0, 0, 1), bias.narrow(0, 0, 1), ConvGeometry{})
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
  InferenceOps ops(network, kernels, denseLayout, evaluate, identityStages);
  return structure::forward(ops, magnitude, phase, blockCount);
}

Estimates ReUseNetwork::forwardPass(const at::Tensor& magnitude, const at::Tensor& phase, int blockCount,
                                    const Evaluate& evaluate) const {
  return runForwardPass(*this, magnitude, phase, blockCount, evaluate, fusedKernels(), fastestDenseLayout());
}
