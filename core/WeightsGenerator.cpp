/*
 * Builds a complete name-to-tensor map by walking the network's layers from encoder through the
 * Mamba blocks to the decoders and heads. One Filler carries the configuration, a seeded CPU
 * generator and the growing map through all the layer functions. Each random draw advances that
 * shared generator, so adding, removing or reordering calls changes the values later tensors get
 * from the same seed. The map is moved out once, after the last layer is filled.
 */
#include "core/WeightsGenerator.h"

#include <ATen/ATen.h>
#include <ATen/CPUGeneratorImpl.h>

#include <cmath>
#include <string>

#include "core/Kernels.h"

namespace {

constexpr int kDenseDepth = 4;
constexpr int64_t kDenseKernel = 3;

// Keeps the configuration by reference, so that object must outlive the filler.
class Filler {
 public:
  Filler(const NetworkConfig& config, uint64_t seed)
      : config_(config), generator_(at::make_generator<at::CPUGeneratorImpl>(seed)) {}

  TensorMap take() { return std::move(tensors_); }

  // Draws are made in float32 and converted only here, so the element type does not alter the
  // random sequence. A repeated name replaces the earlier tensor.
  void put(const std::string& name, const at::Tensor& value) { tensors_[name] = value.to(config_.dtype); }

  at::Tensor normal(at::IntArrayRef shape, double mean, double spread) {
    return at::randn(shape, generator_, at::kFloat) * spread + mean;
  }
  at::Tensor uniform(at::IntArrayRef shape) { return at::rand(shape, generator_, at::kFloat); }

  // Scaled by 1/√fan-in so that activations keep their size through a layer.
  void convolution(const std::string& name, int64_t out, int64_t in, KernelSize k) {
    // With 64 input channels and a 1 × 3 kernel the fan-in is 192, giving a spread of about 0.072.
    put(name, normal({out, in, k.height, k.width}, 0.0, 1.0 / std::sqrt(double(in * k.height * k.width))));
  }
  void matrix(const std::string& name, int64_t out, int64_t in, double gain = 1.0) {
    put(name, normal({out, in}, 0.0, gain / std::sqrt(double(in))));
  }
  void bias(const std::string& name, int64_t size) { put(name, normal({size}, 0.0, 0.1)); }

  // "<prefix>.1.weight", "<prefix>.1.bias" (instance norm), "<prefix>.2.weight" (PReLU).
  void normPReLU(const std::string& prefix, int64_t channels) {
    put(prefix + ".1.weight", normal({channels}, 1.0, 0.1));
    bias(prefix + ".1.bias", channels);
    put(prefix + ".2.weight", normal({channels}, 0.25, 0.05));
  }

  const NetworkConfig& config() const { return config_; }

 private:
  const NetworkConfig& config_;
  at::Generator generator_;
  TensorMap tensors_;
};

void denseBlock(Filler& f, const std::string& prefix, int64_t inputChannels) {
  const int64_t cd = f.config().denseChannels;
  for (int i = 0; i < kDenseDepth; ++i) {
    const std::string name = prefix + ".dense_block." + std::to_string(i);
    // Each layer's input width grows by the outputs of the layers before it: with 64 input and 64
    // dense channels, the four layers take 64, 128, 192 and 256.
    f.convolution(name + ".0.weight", cd, inputChannels + i * cd, {kDenseKernel, kDenseKernel});
    f.normPReLU(name, cd);
  }
}

void encoder(Filler& f) {
  const NetworkConfig& c = f.config();
  f.convolution("dense_encoder.dense_conv_1.0.weight", c.liftingChannels, 2, c.liftingKernel);
  f.normPReLU("dense_encoder.dense_conv_1", c.liftingChannels);
  denseBlock(f, "dense_encoder.dense_block", c.liftingChannels);
  f.convolution("dense_encoder.dense_conv_2.0.weight", kRowWidth, c.denseChannels, c.stridedKernel);
  f.normPReLU("dense_encoder.dense_conv_2", kRowWidth);
}

void upConv(Filler& f, const std::string& prefix, int64_t factor, int64_t inputChannels) {
  const int64_t cu = f.config().upChannels;
  // The convolution and its bias have `factor` times the channels that the norm sees, because the
  // sub-pixel fold comes between them: 128 against 64 for factor 2 by default.
  f.convolution(prefix + ".0.conv.weight", factor * cu, inputChannels, f.config().subPixelKernel);
  f.bias(prefix + ".0.conv.bias", factor * cu);
  f.normPReLU(prefix, cu);
}

void decoder(Filler& f, const std::string& prefix) {
  denseBlock(f, prefix + ".dense_block", kRowWidth);
  upConv(f, prefix + ".up_conv1", 2, f.config().denseChannels);
  upConv(f, prefix + ".up_conv2", 4, f.config().upChannels);
}

void head(Filler& f, const std::string& prefix) {
  const NetworkConfig& c = f.config();
  f.convolution(prefix + ".weight", c.headChannels, c.upChannels, c.headKernel);
  f.bias(prefix + ".bias", c.headChannels);
}

// Initialised as state-space layers usually are: A = 1 … 16 per channel, step
// sizes spread log-uniformly over [0.001, 0.1], a skip gain of one.
void mambaDirection(Filler& f, const std::string& prefix) {
  const NetworkConfig& c = f.config();
  const int64_t d = c.innerWidth;
  f.matrix(prefix + ".in_proj.weight", 2 * d, kRowWidth);
  // Depthwise taps see a single input channel, so the fan-in is the kernel length alone: a spread
  // of 0.5 for four taps.
  f.put(prefix + ".conv1d.weight", f.normal({d, 1, c.convLength}, 0.0, 1.0 / std::sqrt(double(c.convLength))));
  f.bias(prefix + ".conv1d.bias", d);
  // The scan check in mambaLayerInto refuses any other row count; a step rank of 4 needs 36.
  f.matrix(prefix + ".x_proj.weight", c.stepRank + 2 * kStateSize, d);
  f.matrix(prefix + ".dt_proj.weight", d, c.stepRank);
  // A uniform draw of 0 gives 0.001, and 0.5 gives the geometric middle, 0.01.
  const at::Tensor step = at::exp(f.uniform({d}) * (std::log(0.1) - std::log(0.001)) + std::log(0.001));
  // Equals ln(e^step − 1), with expm1 keeping precision for small steps; a step of 0.01 gives
  // about −4.6.
  f.put(prefix + ".dt_proj.bias", step + at::log(-at::expm1(-step)));  // softplus⁻¹(step)
  f.put(prefix + ".A_log", at::log(at::arange(1, kStateSize + 1, at::kFloat)).repeat({d, 1}));
  f.put(prefix + ".D", at::ones({d}));
  // The halved gain keeps the layer's product small beside the input it is added to.
  f.matrix(prefix + ".out_proj.weight", kRowWidth, d, 0.5);
}

void mambaStage(Filler& f, const std::string& prefix) {
  mambaDirection(f, prefix + ".forward_blocks");
  mambaDirection(f, prefix + ".backward_blocks");
  // The input is twice the row width because the merge reads both directions side by side.
  f.matrix(prefix + ".output_proj.weight", kRowWidth, 2 * kRowWidth);
  f.bias(prefix + ".output_proj.bias", kRowWidth);
  f.put(prefix + ".norm.weight", f.normal({kRowWidth}, 1.0, 0.1));
  f.bias(prefix + ".norm.bias", kRowWidth);
}

}  // namespace

NetworkConfig referenceConfig() { return NetworkConfig{}; }

TensorMap generateWeights(const NetworkConfig& config, uint64_t seed) {
  Filler f(config, seed);
  encoder(f);
  for (int n = 0; n < config.blockCount; ++n) {
    const std::string block = "TSMamba." + std::to_string(n);
    mambaStage(f, block + ".time_mamba");
    mambaStage(f, block + ".freq_mamba");
  }
  decoder(f, "mask_decoder");
  decoder(f, "phase_decoder");
  head(f, "mask_decoder.final_conv");
  head(f, "phase_decoder.phase_conv_r");
  head(f, "phase_decoder.phase_conv_i");
  return f.take();
}
