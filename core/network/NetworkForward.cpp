// The network's structure: a dense encoder, the time-frequency blocks, and a
// magnitude and a phase decoder. Feature maps are [B, T, F, C] with the
// channels last in memory, the layout the kernels index. Two kinds of map lie
// otherwise and are read as they lie: a planar dense block's ([B][C][T][F]),
// and a block's result, whose memory has frequency before time.
#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/network/Architecture.h"
#include "core/network/MambaBlocks.h"
#include "core/network/NetworkForward.h"
#include "core/network/NetworkPass.h"
#include "core/network/TimeUpSampling.h"
#include "core/platform/WorkingMemory.h"

namespace {

// Free memory kept at the top of the heap between arrays: the engine's cache
// limit for the array library, 512 MiB.
constexpr std::size_t kRetainedArrayBytes = std::size_t{512} << 20;

struct ConvGeometry {
  std::array<int64_t, 2> stride{1, 1};
  std::array<int64_t, 2> padding{0, 0};
  std::array<int64_t, 2> dilation{1, 1};
};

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

struct NormWeights {
  at::Tensor scale, shift, slopes;
};

// "<prefix>.1.weight", "<prefix>.1.bias", "<prefix>.2.weight".
NormWeights readNorm(const PassContext& pass, const std::string& prefix) {
  return {pass.weight(prefix + ".1.weight"), pass.weight(prefix + ".1.bias"), pass.weight(prefix + ".2.weight")};
}

// Where a normalised map is written, given the map it normalises.
using OutputPlace = std::function<at::Tensor(const at::Tensor& map)>;

at::Tensor normalised(const KernelSet& kernels, const at::Tensor& x, const NormWeights& norm,
                      const OutputPlace& place = emptyMapLike) {
  const at::Tensor y = place(x);
  kernels.instanceNormPReLUInto(x, norm.scale, norm.shift, norm.slopes, y);
  return y;
}

// A convolution without bias followed by instance norm and PReLU.
Deferred convNorm(const PassContext& pass, const char* scope, const Deferred& x, const std::string& prefix,
                  const ConvGeometry& geometry, DenseLayout layout = DenseLayout::channelsLast,
                  const OutputPlace& place = emptyMapLike) {
  const at::Tensor w = pass.weight(prefix + ".0.weight");
  const NormWeights norm = readNorm(pass, prefix);
  const KernelSet kernels = pass.kernels();
  return Deferred([=] {
    return normalised(kernels, convolve(scope, x.get(), w, c10::nullopt, geometry, layout), norm, place);
  });
}

// Magnitude and phase [1, F, T] as the two channels of [1, T + 2, F + 2, 2]:
// two zero frames after the last and two zero bins above the top.
at::Tensor encoderInput(const at::Tensor& magnitude, const at::Tensor& phase, at::ScalarType dtype) {
  TORCH_CHECK(magnitude.dim() == 3 && magnitude.size(0) == 1 && magnitude.sizes() == phase.sizes(),
              "the network takes magnitude and phase of one shape [1, F, T], not ", magnitude.sizes(), " and ",
              phase.sizes());
  const at::Tensor x = at::stack({magnitude.transpose(1, 2), phase.transpose(1, 2)}, -1).to(dtype);
  return at::constant_pad_nd(x, {0, 0, 0, 2, 0, 2});
}

std::string denseLayerName(const std::string& prefix, int i) { return prefix + ".dense_block." + std::to_string(i); }

// Layer i dilates time by 2^i: 1, 2, 4, 8.
ConvGeometry denseGeometry(int i) {
  const int64_t d = int64_t{1} << i;
  return {{1, 1}, {d, 1}, {d, 1}};
}

// Channels last: each layer's input is a new concatenation of the outputs
// before it, newest first, and the block's input.
Deferred channelsLastDenseBlock(const PassContext& pass, const char* scope, const Deferred& x,
                                const std::string& prefix, int depth) {
  Deferred skip = x;
  Deferred y = x;
  for (int i = 0; i < depth; ++i) {
    y = pass.checkpoint(convNorm(pass, scope, skip, denseLayerName(prefix, i), denseGeometry(i)));
    if (i + 1 < depth) {
      skip = Deferred([y, skip] { return at::cat({y.get(), skip.get()}, -1); });
    }
  }
  return y;
}

// Planar: the layers' inputs are runs of channels of one array, allocated once,
// that holds the outputs of all layers but the last, newest first, then the
// block's input. Each layer's norm writes its output into its run; no
// concatenation copies what came before it, and the block never holds two
// stacks at a time.
Deferred planarDenseBlock(const PassContext& pass, const char* scope, const Deferred& x,
                          const std::string& prefix, int depth) {
  const int64_t grow = pass.weight(denseLayerName(prefix, 0) + ".0.weight").size(0);
  const int64_t outputsHeld = (depth - 1) * grow;
  const Deferred stack([x, outputsHeld] {
    const at::Tensor input = planarView(x.get());
    at::Tensor held = at::empty({input.size(0), outputsHeld + input.size(1), input.size(2), input.size(3)},
                                input.options());
    held.narrow(1, outputsHeld, input.size(1)).copy_(input);
    return held;
  });
  Deferred y = x;
  for (int i = 0; i < depth; ++i) {
    const int64_t first = outputsHeld - i * grow;
    // The stack from `first` on, once the layer before has written its run.
    // A layer of another width than the first cannot have: it is refused here.
    const Deferred input([stack, y, first, grow, i, prefix] {
      TORCH_CHECK(i == 0 || y.get().size(3) == grow, "weight ", denseLayerName(prefix, i - 1), ".0.weight gives ",
                  y.get().size(3), " channels where the block's first layer gives ", grow);
      const at::Tensor& held = stack.get();
      return mapView(held.narrow(1, first, held.size(1) - first));
    });
    OutputPlace place = emptyMapLike;
    if (i + 1 < depth) {
      place = [stack, first, grow](const at::Tensor& map) {
        if (map.size(3) != grow) return emptyMapLike(map);
        return mapView(stack.get().narrow(1, first - grow, grow));
      };
    }
    y = pass.checkpoint(
        convNorm(pass, scope, input, denseLayerName(prefix, i), denseGeometry(i), DenseLayout::planar, place));
  }
  return y;
}

// Each layer sees its predecessors' outputs, newest first, then the block's
// input. Returns the last layer's output, in the block's layout (the next
// convolution reads either).
Deferred denseBlock(const PassContext& pass, const char* scope, const Deferred& x, const std::string& prefix,
                    int depth) {
  if (pass.denseLayout() == DenseLayout::planar) return planarDenseBlock(pass, scope, x, prefix, depth);
  return channelsLastDenseBlock(pass, scope, x, prefix, depth);
}

// Pads axis 2 by one on each side, convolves, and folds the r·Cu channels of
// each position into r neighbouring positions of Cu channels along axis 2.
Deferred subPixelConv(const PassContext& pass, const Deferred& x, const std::string& prefix, int64_t r) {
  const at::Tensor w = pass.weight(prefix + ".conv.weight");
  const at::Tensor bias = pass.weight(prefix + ".conv.bias");
  return Deferred([=] {
    const at::Tensor y = convolve("decoder_conv", x.get(), w, bias, ConvGeometry{{1, 1}, {0, 1}, {1, 1}});
    TORCH_CHECK(y.size(3) % r == 0, "weight ", prefix, ".conv.weight gives ", y.size(3),
                " channels, not a multiple of the factor ", r);
    return y.view({y.size(0), y.size(1), y.size(2) * r, y.size(3) / r});
  });
}

// Time up-sampled where it lies, not between two swaps of time and frequency
// (see TimeUpSampling.cpp).
Deferred subPixelConvAlongTime(const PassContext& pass, const Deferred& x, const std::string& prefix, int64_t r) {
  const at::Tensor w = pass.weight(prefix + ".conv.weight");
  const at::Tensor bias = pass.weight(prefix + ".conv.bias");
  return Deferred([=] { return subPixelAlongTime(x.get(), w, bias, r); });
}

enum class UpAxis { frequency, time };

Deferred upConv(const PassContext& pass, const Deferred& x, const std::string& prefix, int64_t r, UpAxis axis) {
  const Deferred folded = axis == UpAxis::frequency ? subPixelConv(pass, x, prefix + ".0", r)
                                                    : subPixelConvAlongTime(pass, x, prefix + ".0", r);
  const NormWeights norm = readNorm(pass, prefix);
  const KernelSet kernels = pass.kernels();
  return Deferred([=] { return normalised(kernels, folded.get(), norm); });
}

// Dense block, then frequency up 2-fold, then time up 4-fold: [1, T', F', Cu].
Deferred decoder(const PassContext& pass, const Deferred& x, const std::string& prefix) {
  const Deferred y = denseBlock(pass, "decoder_conv", x, prefix + ".dense_block", kDenseDepth);
  const Deferred wider = pass.checkpoint(upConv(pass, y, prefix + ".up_conv1", 2, UpAxis::frequency));
  return upConv(pass, wider, prefix + ".up_conv2", 4, UpAxis::time);
}

// A head's output channel 0 as float32 [1, T', F']; the other channels are
// never used, so they are not computed.
struct HeadWeights {
  at::Tensor weight, bias;
};

HeadWeights readHead(const PassContext& pass, const std::string& prefix) {
  return {pass.weight(prefix + ".weight"), pass.weight(prefix + ".bias")};
}

at::Tensor head(const at::Tensor& x, const HeadWeights& h) {
  return convolve("decoder_conv", x, h.weight.narrow(0, 0, 1), h.bias.narrow(0, 0, 1), ConvGeometry{})
      .select(3, 0)
      .to(at::kFloat);
}

// [1, T', F'] → [1, F, T]: drops what the padding and the up-sampling added.
at::Tensor binsByFrames(const at::Tensor& x, int64_t bins, int64_t frames) {
  return x.transpose(1, 2).narrow(1, 0, bins).narrow(2, 0, frames).contiguous();
}

Deferred encoder(const PassContext& pass, const at::Tensor& magnitude, const at::Tensor& phase,
                 at::ScalarType dtype) {
  const Deferred input([=] { return encoderInput(magnitude, phase, dtype); });
  const Deferred lifted =
      pass.checkpoint(convNorm(pass, "encoder_conv", input, "dense_encoder.dense_conv_1", ConvGeometry{}));
  const Deferred dense = denseBlock(pass, "encoder_conv", lifted, "dense_encoder.dense_block", kDenseDepth);
  return convNorm(pass, "encoder_conv", dense, "dense_encoder.dense_conv_2", ConvGeometry{{4, 2}, {0, 0}, {1, 1}});
}

// The pass put together: its checkpoints run as they come, through the
// caller's closure; what is left runs when the caller evaluates the result.
PendingEstimates assemblePass(const PassContext& pass, const ReUseNetwork& network, const at::Tensor& magnitude,
                              const at::Tensor& phase, int blockCount) {
  Deferred e = encoder(pass, magnitude, phase, network.dtype());
  for (int n = 0; n < blockCount; ++n) {
    e = pass.checkpoint(tsBlock(pass, e, "TSMamba." + std::to_string(n)));
  }

  const Deferred masked = decoder(pass, e, "mask_decoder");
  const HeadWeights magnitudeHead = readHead(pass, "mask_decoder.final_conv");
  const Deferred estimate = pass.checkpoint(Deferred([=] { return head(masked.get(), magnitudeHead); }));

  const Deferred phased = decoder(pass, e, "phase_decoder");
  const HeadWeights realHead = readHead(pass, "phase_decoder.phase_conv_r");
  const HeadWeights imaginaryHead = readHead(pass, "phase_decoder.phase_conv_i");
  return PendingEstimates([=] {
    const at::Tensor angle = at::atan2(head(phased.get(), imaginaryHead), head(phased.get(), realHead));
    // The encoder has checked the input's shape by now.
    const int64_t bins = magnitude.size(1), frames = magnitude.size(2);
    return std::make_pair(binsByFrames(estimate.get(), bins, frames), binsByFrames(angle, bins, frames));
  });
}

}  // namespace

PendingEstimates runForwardPass(const ReUseNetwork& network, const at::Tensor& magnitude,
                                const at::Tensor& phase, int blockCount, const Evaluate& evaluate,
                                const KernelSet& kernels, DenseLayout denseLayout,
                                IdentityStages identityStages) {
  // The arrays of a pass are freed and allocated again in the same sizes from
  // chunk to chunk; kept in the process, their memory is reused instead of
  // being faulted in afresh (see WorkingMemory.h). Set once, on the first pass.
  static const bool memoryKept = (keepWorkingMemory(kRetainedArrayBytes), true);
  (void)memoryKept;
  const PassContext pass(network, kernels, denseLayout, evaluate, identityStages);
  // Between checkpoints the layers read their weights' shapes; a weight of a
  // shape the network cannot have fails there as the array library's error,
  // which leaves the pass as the core's, as at a checkpoint.
  std::optional<PendingEstimates> estimates;
  defaultEvaluate()([&] { estimates.emplace(assemblePass(pass, network, magnitude, phase, blockCount)); });
  return std::move(*estimates);
}

PendingEstimates ReUseNetwork::forwardPass(const at::Tensor& magnitude, const at::Tensor& phase, int blockCount,
                                           const Evaluate& evaluate) const {
  return runForwardPass(*this, magnitude, phase, blockCount, evaluate, fusedKernels(), fastestDenseLayout());
}
