/*
 * Counts the arithmetic of one forward pass without doing it, by running the network's structure
 * templates over meta tensors, which carry shapes and no data. countForwardFlops fills a weight
 * set with such tensors from the table, passes it with a CountingOps to structure::forward and
 * takes the tally at the end. Each operation returns an array of the shape the real step would
 * give, because later steps read their costs off it. Choosing the trainer's or the engine's steps
 * changes the heads, the merge and whether identity stages are left out.
 */
#include "core/network/FlopCount.h"

#include <ATen/ATen.h>

#include <cstddef>
#include <vector>

#include "core/kernels/Kernels.h"
#include "core/network/NetworkStructure.h"

namespace {

// Per state and position: the decay's product and exponential, two
// multiply-adds for the update and the output.
constexpr double kScanFlopsPerState = 6;

// Arrays of the meta device: shapes and no data.
at::Tensor shaped(at::IntArrayRef sizes) { return at::empty(sizes, at::TensorOptions().device(at::kMeta)); }

// The number of vectors along the last axis, batch included: [6, 50, 64] holds 300. The last axis
// must not be empty, since its size is the divisor.
double rowsOf(const at::Tensor& x) { return double(x.numel() / x.size(-1)); }

// The structure's operations on shapes only, counting as they go. Maps are
// planar ([B, C, H, W]) in the convolutions and [B, T2, F2, 64] in the blocks,
// as the trainer lays them out.
class CountingOps {
 public:
  explicit CountingOps(CountedSteps steps) : steps_(steps) {}

  template <class Body>
  auto evaluated(Body&& body) const {
    return body();
  }

  at::Tensor input(const at::Tensor& magnitude, const at::Tensor&, int64_t padding) const {
    return shaped({magnitude.size(0), 2, magnitude.size(2) + padding, magnitude.size(1) + padding});
  }

  at::Tensor convNorm(const at::Tensor& x, const ConvNormWeights& layer, const ConvGeometry& g) {
    return convolve(kEncoderScope, x, layer.conv, g);
  }

  struct DenseStack {
    at::Tensor skip, last;
    const char* scope;
  };
  DenseStack denseStack(const at::Tensor& x, const DenseBlockWeights& block) const { return {x, {}, block.scope}; }
  // Layers must come in order from i = 0, which reads the block's input as it is. Each later one
  // first widens the stack by the previous output: with 64 channels in and 64 per layer, layer 2
  // reads 192.
  at::Tensor denseLayer(DenseStack& stack, int i, const ConvNormWeights& layer, const ConvGeometry& g) {
    if (i > 0) {
      const at::Tensor& s = stack.skip;
      stack.skip = shaped({s.size(0), s.size(1) + stack.last.size(1), s.size(2), s.size(3)});
    }
    stack.last = convolve(stack.scope, stack.skip, layer.conv, g);
    return stack.last;
  }

  // Padded by one on each side of the axis it grows, then folded along it.
  at::Tensor upSample(const at::Tensor& x, const UpSamplingWeights& up, int64_t factor, UpAxis axis) {
    const bool alongTime = axis == UpAxis::time;
    const at::Tensor along = alongTime ? x.transpose(2, 3) : x;
    const at::Tensor padded = shaped({along.size(0), along.size(1), along.size(2), along.size(3) + 2});
    const at::Tensor y = convolve(kDecoderScope, padded, up.conv, ConvGeometry{});
    // The fold trades channels for length: at factor 2, 128 channels of width 10 become 64 of
    // width 20.
    const at::Tensor folded = shaped({y.size(0), y.size(1) / factor, y.size(2), y.size(3) * factor});
    return alongTime ? folded.transpose(2, 3) : folded;
  }

  // The engine computes channel 0 only.
  at::Tensor head(const at::Tensor& x, const HeadWeights& head) {
    // Narrowing the weight to one output channel keeps the other channels' cost out of the
    // engine's count. The select then drops the channel axis in either case.
    const at::Tensor w = steps_ == CountedSteps::engine ? head.conv.narrow(0, 0, 1) : head.conv;
    return convolve(kDecoderScope, x, w, ConvGeometry{}).select(1, 0);
  }

  at::Tensor blockMap(const at::Tensor& map) const { return map.permute({0, 2, 3, 1}); }
  at::Tensor decoderMap(const at::Tensor& map) const { return map.permute({0, 3, 1, 2}); }

  at::Tensor block(const at::Tensor& map, const BlockWeights& w) { return structure::timeFrequencyBlock(*this, map, w); }
  bool skipsStage(const StageWeights& stage) const { return steps_ == CountedSteps::engine && stage.identity; }
  at::Tensor identityStage(const at::Tensor& s, const StageWeights&) const { return s.transpose(1, 2); }

  struct StageRows {
    at::Tensor input, sequences;
  };
  StageRows stageRows(const at::Tensor& s, const StageWeights&) const {
    return {s, shaped({s.size(0) * s.size(1), s.size(2), s.size(3)})};
  }
  at::Tensor direction(StageRows& rows, const MambaDirectionWeights& w, bool reverse) {
    // Nothing is written, so nullptr stands where the engine passes its slice of the stage rows.
    return structure::mixer(*this, rows.sequences, w, reverse, nullptr);
  }
  at::Tensor product(const at::Tensor& x, const at::Tensor& w, const char* scope) {
    add(scope, 2.0 * rowsOf(x) * double(w.size(1)) * double(w.size(0)));
    std::vector<int64_t> shape = x.sizes().vec();
    shape.back() = w.size(0);
    return shaped(shape);
  }
  at::Tensor convSiLU(const at::Tensor& xz, const MambaDirectionWeights& w, bool) {
    const int64_t d = w.convWeight.size(0);
    add("mamba_conv_silu", 2.0 * rowsOf(xz) * double(d * w.convWeight.size(-1)));
    return shaped({xz.size(0), xz.size(1), d});
  }
  at::Tensor scan(const at::Tensor& u, const at::Tensor&, const at::Tensor&, const MambaDirectionWeights& w, bool,
                  std::nullptr_t) {
    const double d = double(u.size(-1)), rows = rowsOf(u);
    // At D = 128, step rank 4 and 16 states, a row costs 1024 for the step sizes and 12288 for the
    // states.
    add("mamba_selective_scan",
        2.0 * rows * d * double(w.dtWeight.size(1)) + kScanFlopsPerState * rows * d * double(kStateSize));
    return u;
  }
  // The trainer multiplies each direction by its out_proj and both by
  // output_proj; the engine multiplies the rows once by the folded weight.
  at::Tensor merge(StageRows& rows, const at::Tensor& forward, const at::Tensor& backward, const StageWeights& stage) {
    // With two directions of 128 and rows of 64, the engine's single product costs 2 · 320 · 64 =
    // 40960 per row, the trainer's three 2 · (256 + 128) · 64 = 49152.
    const double n = rowsOf(rows.sequences), row = double(kRowWidth);
    const double inner = double(forward.size(-1) + backward.size(-1));
    add("mamba_out_proj_merge", steps_ == CountedSteps::engine
                                    ? 2.0 * n * (inner + row) * row
                                    : 2.0 * n * inner * row + 2.0 * n * double(stage.outputProj.size(1)) * row);
    const at::IntArrayRef s = rows.input.sizes();
    return shaped({s[0], s[2], s[1], s[3]});
  }

  FlopCount take() { return std::move(count_); }

 private:
  void add(const char* scope, double flops) { count_.byScope[scope] += flops; }

  // w: [O, I, kH, kW] as a file holds it.
  at::Tensor convolve(const char* scope, const at::Tensor& x, const at::Tensor& w, const ConvGeometry& g) {
    std::vector<int64_t> out{x.size(0), w.size(0), 0, 0};
    for (size_t axis = 0; axis < 2; ++axis) {
      // The span a dilated kernel covers: 3 taps at dilation 2 reach 5, so 100 positions padded by
      // 2 a side give (104 − 5) / 1 + 1 = 100. The division by the stride rounds down, dropping a
      // last incomplete step.
      const int64_t reach = g.dilation[axis] * (w.size(int64_t(axis) + 2) - 1) + 1;
      out[axis + 2] = (x.size(int64_t(axis) + 2) + 2 * g.padding[axis] - reach) / g.stride[axis] + 1;
    }
    // The weight's element count already includes the input channels. The batch is not a factor,
    // so this is the cost of one item, matching the batch of one that countForwardFlops passes.
    add(scope, 2.0 * double(w.numel()) * double(out[2] * out[3]));
    return shaped(out);
  }

  CountedSteps steps_;
  FlopCount count_;
};

}  // namespace

double FlopCount::total() const {
  double sum = 0;
  for (const auto& [scope, flops] : byScope) sum += flops;
  return sum;
}

// A mark that no step added to gives 0, and looking it up does not create an entry.
double FlopCount::of(const std::string& scope) const {
  const auto found = byScope.find(scope);
  return found == byScope.end() ? 0.0 : found->second;
}

FlopCount countForwardFlops(const NetworkConfig& config, int64_t bins, int64_t frames, int blockCount,
                            CountedSteps steps, const NetworkWeights* loaded) {
  NetworkConfig counted = config;
  counted.blockCount = blockCount;
  NetworkWeights weights;
  // The entries point into `weights`, so its blocks must not be resized while they are in use.
  for (const TableEntry& entry : networkTable(weights, counted)) *entry.field = shaped(entry.tensor.shape);
  // Shapes cannot tell which stages are identities, so the flags come from the loaded weights, for
  // the blocks both sets have.
  for (size_t n = 0; loaded != nullptr && n < weights.blocks.size() && n < loaded->blocks.size(); ++n) {
    weights.blocks[n].time.identity = loaded->blocks[n].time.identity;
    weights.blocks[n].frequency.identity = loaded->blocks[n].frequency.identity;
  }
  CountingOps ops(steps);
  // One array serves as magnitude and phase, as only the magnitude's shape is read.
  const at::Tensor spectrum = shaped({1, bins, frames});
  structure::forward(ops, weights, spectrum, spectrum, blockCount);
  return ops.take();
}
