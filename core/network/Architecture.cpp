#include "core/network/Architecture.h"

#include <c10/util/ArrayRef.h>

#include <map>
#include <sstream>

#include "core/chunks/CoreError.h"

namespace {

// Builds the list in the order the network is read: the generator's random
// draws follow it, so a seed always gives the same weights.
class TensorList {
 public:
  explicit TensorList(const NetworkConfig& config) : c_(config) {}

  std::vector<NetworkTensor> take() { return std::move(tensors_); }
  const NetworkConfig& config() const { return c_; }

  void add(std::string name, std::vector<int64_t> shape, TensorRole role, double gain = 1) {
    tensors_.push_back({std::move(name), std::move(shape), role, gain});
  }
  void convolution(const std::string& name, int64_t out, int64_t in, KernelSize k) {
    add(name, {out, in, k.height, k.width}, TensorRole::convolution);
  }
  // "<prefix>.1.weight", "<prefix>.1.bias" (instance norm), "<prefix>.2.weight" (PReLU).
  void normPReLU(const std::string& prefix, int64_t channels) {
    add(prefix + ".1.weight", {channels}, TensorRole::scale);
    add(prefix + ".1.bias", {channels}, TensorRole::bias);
    add(prefix + ".2.weight", {channels}, TensorRole::preluSlope);
  }

 private:
  const NetworkConfig& c_;
  std::vector<NetworkTensor> tensors_;
};

void denseBlock(TensorList& s, const std::string& prefix, int64_t inputChannels) {
  const int64_t cd = s.config().denseChannels;
  for (int i = 0; i < kDenseDepth; ++i) {
    const std::string name = part::denseLayerName(prefix, i);
    s.convolution(name + ".0.weight", cd, inputChannels + i * cd, {kDenseKernel, kDenseKernel});
    s.normPReLU(name, cd);
  }
}

void encoder(TensorList& s) {
  const NetworkConfig& c = s.config();
  s.convolution(std::string(part::kLifting) + ".0.weight", c.liftingChannels, 2, c.liftingKernel);
  s.normPReLU(part::kLifting, c.liftingChannels);
  denseBlock(s, part::kEncoderDense, c.liftingChannels);
  s.convolution(std::string(part::kStrided) + ".0.weight", kRowWidth, c.denseChannels, c.stridedKernel);
  s.normPReLU(part::kStrided, kRowWidth);
}

void mambaDirection(TensorList& s, const std::string& prefix) {
  const NetworkConfig& c = s.config();
  const int64_t d = c.innerWidth;
  s.add(prefix + ".in_proj.weight", {2 * d, kRowWidth}, TensorRole::matrix);
  s.add(prefix + ".conv1d.weight", {d, 1, c.convLength}, TensorRole::depthwise);
  s.add(prefix + ".conv1d.bias", {d}, TensorRole::bias);
  s.add(prefix + ".x_proj.weight", {c.stepRank + 2 * kStateSize, d}, TensorRole::matrix);
  s.add(prefix + ".dt_proj.weight", {d, c.stepRank}, TensorRole::matrix);
  s.add(prefix + ".dt_proj.bias", {d}, TensorRole::stepBias);
  s.add(prefix + ".A_log", {d, kStateSize}, TensorRole::stateDecay);
  s.add(prefix + ".D", {d}, TensorRole::skipGain);
  // Half the usual spread: two directions are summed into each row.
  s.add(prefix + ".out_proj.weight", {kRowWidth, d}, TensorRole::matrix, 0.5);
}

void mambaStage(TensorList& s, const std::string& prefix) {
  mambaDirection(s, prefix + part::kForwardDirection);
  mambaDirection(s, prefix + part::kBackwardDirection);
  s.add(prefix + ".output_proj.weight", {kRowWidth, 2 * kRowWidth}, TensorRole::matrix);
  s.add(prefix + ".output_proj.bias", {kRowWidth}, TensorRole::bias);
  s.add(prefix + ".norm.weight", {kRowWidth}, TensorRole::scale);
  s.add(prefix + ".norm.bias", {kRowWidth}, TensorRole::bias);
}

void upConv(TensorList& s, const std::string& prefix, int64_t factor, int64_t inputChannels) {
  const int64_t cu = s.config().upChannels;
  s.convolution(prefix + ".0.conv.weight", factor * cu, inputChannels, s.config().subPixelKernel);
  s.add(prefix + ".0.conv.bias", {factor * cu}, TensorRole::bias);
  s.normPReLU(prefix, cu);
}

void decoder(TensorList& s, const std::string& prefix) {
  denseBlock(s, prefix + part::kDecoderDense, kRowWidth);
  upConv(s, prefix + part::kFrequencyUp, 2, s.config().denseChannels);
  upConv(s, prefix + part::kTimeUp, 4, s.config().upChannels);
}

void head(TensorList& s, const std::string& prefix) {
  const NetworkConfig& c = s.config();
  s.convolution(prefix + ".weight", c.headChannels, c.upChannels, c.headKernel);
  s.add(prefix + ".bias", {c.headChannels}, TensorRole::bias);
}

// The tensors whose shapes fix the configuration.
const char* const kLifting = "dense_encoder.dense_conv_1.0.weight";
const char* const kFirstDense = "dense_encoder.dense_block.dense_block.0.0.weight";
const char* const kStrided = "dense_encoder.dense_conv_2.0.weight";
const char* const kFirstUp = "mask_decoder.up_conv1.0.conv.weight";
const char* const kMaskHead = "mask_decoder.final_conv.weight";
const char* const kTaps = "TSMamba.0.time_mamba.forward_blocks.conv1d.weight";
const char* const kStepProjection = "TSMamba.0.time_mamba.forward_blocks.dt_proj.weight";

std::string shapeText(c10::IntArrayRef shape) {
  std::ostringstream text;
  text << shape;
  return text.str();
}

const at::Tensor& defining(const TensorMap& weights, const std::string& name, int64_t rank,
                           const std::string& file) {
  const auto found = weights.find(name);
  if (found == weights.end()) throw CoreError(CoreError::Kind::missingWeight, name);
  if (found->second.dim() != rank) {
    throw CoreError(CoreError::Kind::caught, "weight " + name + " in " + file + " has shape " +
                                                 shapeText(found->second.sizes()) + "; the network needs " +
                                                 std::to_string(rank) + " axes there");
  }
  return found->second;
}

KernelSize kernelOf(const at::Tensor& convolution) { return {convolution.size(2), convolution.size(3)}; }

bool isNetworkElementType(at::ScalarType type) {
  return type == at::kFloat || type == at::kHalf || type == at::kBFloat16;
}

// Blocks 0, 1, … as far as the file holds them without a gap.
int blockCountOf(const TensorMap& weights) {
  int count = 0;
  while (weights.count(part::blockName(count) + part::kTimeStage + ".norm.weight") > 0) ++count;
  return count;
}

}  // namespace

std::string part::blockName(int n) { return "TSMamba." + std::to_string(n); }

std::string part::denseLayerName(const std::string& block, int i) { return block + ".dense_block." + std::to_string(i); }

NetworkConfig referenceConfig() { return NetworkConfig{}; }

std::vector<NetworkTensor> networkTensors(const NetworkConfig& config) {
  TensorList s(config);
  encoder(s);
  for (int n = 0; n < config.blockCount; ++n) {
    const std::string block = part::blockName(n);
    mambaStage(s, block + part::kTimeStage);
    mambaStage(s, block + part::kFrequencyStage);
  }
  decoder(s, part::kMaskDecoder);
  decoder(s, part::kPhaseDecoder);
  head(s, part::kMagnitudeHead);
  head(s, part::kPhaseRealHead);
  head(s, part::kPhaseImaginaryHead);
  return s.take();
}

NetworkConfig configOfWeights(const TensorMap& weights, const std::string& file) {
  NetworkConfig c;
  const at::Tensor& lifting = defining(weights, kLifting, 4, file);
  c.liftingChannels = lifting.size(0);
  c.liftingKernel = kernelOf(lifting);
  c.denseChannels = defining(weights, kFirstDense, 4, file).size(0);
  c.stridedKernel = kernelOf(defining(weights, kStrided, 4, file));
  const at::Tensor& up = defining(weights, kFirstUp, 4, file);
  c.upChannels = up.size(0) / 2;
  c.subPixelKernel = kernelOf(up);
  const at::Tensor& maskHead = defining(weights, kMaskHead, 4, file);
  c.headChannels = maskHead.size(0);
  c.headKernel = kernelOf(maskHead);
  c.blockCount = blockCountOf(weights);
  // A network without blocks leaves the blocks' sizes open.
  if (c.blockCount > 0) {
    const at::Tensor& taps = defining(weights, kTaps, 3, file);
    c.innerWidth = taps.size(0);
    c.convLength = taps.size(2);
    c.stepRank = defining(weights, kStepProjection, 2, file).size(1);
  }
  c.dtype = lifting.scalar_type();
  return c;
}

NetworkConfig checkWeights(const TensorMap& weights, const std::string& file) {
  const NetworkConfig config = configOfWeights(weights, file);
  std::map<std::string, const NetworkTensor*> expected;
  const std::vector<NetworkTensor> entries = networkTensors(config);
  for (const NetworkTensor& entry : entries) expected.emplace(entry.name, &entry);
  for (const auto& [name, tensor] : weights) {
    const auto found = expected.find(name);
    if (found == expected.end()) {
      throw CoreError(CoreError::Kind::caught, "weight " + name + " in " + file + " is not one of the network's");
    }
    const NetworkTensor& entry = *found->second;
    if (tensor.sizes() != c10::IntArrayRef(entry.shape)) {
      throw CoreError(CoreError::Kind::caught, "weight " + name + " in " + file + " has shape " +
                                                   shapeText(tensor.sizes()) + "; the network needs " +
                                                   shapeText(entry.shape));
    }
    if (!isNetworkElementType(tensor.scalar_type())) {
      throw CoreError(CoreError::Kind::caught, "weight " + name + " in " + file + " holds " +
                                                   c10::toString(tensor.scalar_type()) +
                                                   "; the network reads float32, float16 or bfloat16");
    }
  }
  for (const NetworkTensor& entry : entries)
    if (weights.count(entry.name) == 0) throw CoreError(CoreError::Kind::missingWeight, entry.name);
  return config;
}
