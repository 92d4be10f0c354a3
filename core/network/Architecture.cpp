/*
 * Lays down which tensors the network consists of, by name, shape and role, and ties each to its
 * field in a weight set. One builder walks encoder, blocks, decoders and heads in a fixed order,
 * and the resulting table serves both to list what a configuration needs and to fill a weight set
 * from loaded tensors. For a file, the configuration is first read back from a few defining
 * shapes, then the table built from it is held against the whole map. A mismatch is thrown as
 * CoreError.
 */
#include "core/network/Architecture.h"

#include <c10/util/ArrayRef.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "core/chunks/CoreError.h"

namespace {

// The names of the network's parts, of which every tensor's name is made.
namespace part {
inline constexpr const char* kBlock = "TSMamba.";
inline constexpr const char* kLifting = "dense_encoder.dense_conv_1";
inline constexpr const char* kEncoderDense = "dense_encoder.dense_block";
inline constexpr const char* kStrided = "dense_encoder.dense_conv_2";
inline constexpr const char* kMaskDecoder = "mask_decoder";
inline constexpr const char* kPhaseDecoder = "phase_decoder";
// Within a decoder: its dense block, its frequency and its time up-sampling.
inline constexpr const char* kDecoderDense = ".dense_block";
inline constexpr const char* kFrequencyUp = ".up_conv1";
inline constexpr const char* kTimeUp = ".up_conv2";
inline constexpr const char* kMagnitudeHead = "mask_decoder.final_conv";
inline constexpr const char* kPhaseRealHead = "phase_decoder.phase_conv_r";
inline constexpr const char* kPhaseImaginaryHead = "phase_decoder.phase_conv_i";
// Within a block: its two stages; within a stage: its two directions.
inline constexpr const char* kTimeStage = ".time_mamba";
inline constexpr const char* kFrequencyStage = ".freq_mamba";
inline constexpr const char* kForwardDirection = ".forward_blocks";
inline constexpr const char* kBackwardDirection = ".backward_blocks";

// "TSMamba.<n>", the prefix of time-frequency block n.
std::string blockName(int n) { return kBlock + std::to_string(n); }
// "<block>.dense_block.<i>", layer i of a dense block.
std::string denseLayerName(const std::string& block, int i) { return block + ".dense_block." + std::to_string(i); }
}  // namespace part

// Builds the table in the order the network is read: the generator's random
// draws follow it, so a seed always gives the same weights. Each entry names
// one field of the weight set it is built over.
class TableBuilder {
 public:
  TableBuilder(NetworkWeights& weights, const NetworkConfig& config) : weights_(weights), c_(config) {}

  // Moves the entries out, so it belongs at the very end of a build.
  std::vector<TableEntry> take() { return std::move(entries_); }
  const NetworkConfig& config() const { return c_; }
  NetworkWeights& weights() { return weights_; }
  // The number sticks to every entry added afterwards, until the next call changes it.
  void inBlock(int n) { block_ = n; }

  // The entry keeps the address of the field, not the tensor: the weight set must stay where it
  // is, with its blocks vector unresized, for as long as the entry's field is used.
  void add(at::Tensor& field, std::string name, std::vector<int64_t> shape, TensorRole role, double gain = 1) {
    entries_.push_back({{std::move(name), std::move(shape), role, gain}, &field, block_});
  }
  void convolution(at::Tensor& field, const std::string& name, int64_t out, int64_t in, KernelSize k) {
    add(field, name, {out, in, k.height, k.width}, TensorRole::convolution);
  }
  // "<prefix>.1.weight", "<prefix>.1.bias" (instance norm), "<prefix>.2.weight" (PReLU).
  void normPReLU(NormPReLUWeights& w, const std::string& prefix, int64_t channels) {
    add(w.scale, prefix + ".1.weight", {channels}, TensorRole::scale);
    add(w.shift, prefix + ".1.bias", {channels}, TensorRole::bias);
    add(w.slopes, prefix + ".2.weight", {channels}, TensorRole::preluSlope);
  }
  // The convolution gets no bias entry of its own; the only additive term listed here is the
  // norm's shift.
  void convNorm(ConvNormWeights& w, const std::string& prefix, int64_t out, int64_t in, KernelSize k) {
    w.name = prefix;
    convolution(w.conv, prefix + ".0.weight", out, in, k);
    normPReLU(w.norm, prefix, out);
  }

 private:
  NetworkWeights& weights_;
  const NetworkConfig& c_;
  std::vector<TableEntry> entries_;
  // −1 marks entries outside the time-frequency blocks.
  int block_ = -1;
};

// Each layer's input is the block's input plus the output of all layers before it, so the input
// width grows by the dense channels per layer: with 16 input and 8 dense channels, layers 0, 1 and
// 2 take 16, 24 and 32 channels, and each gives 8.
void denseBlock(TableBuilder& s, DenseBlockWeights& w, const std::string& prefix, const char* scope,
                int64_t inputChannels) {
  const int64_t cd = s.config().denseChannels;
  w.name = prefix;
  w.scope = scope;
  for (int i = 0; i < kDenseDepth; ++i) {
    s.convNorm(w.layers[size_t(i)], part::denseLayerName(prefix, i), cd, inputChannels + i * cd,
               {kDenseKernel, kDenseKernel});
  }
}

void encoder(TableBuilder& s) {
  const NetworkConfig& c = s.config();
  EncoderWeights& w = s.weights().encoder;
  s.convNorm(w.lifting, part::kLifting, c.liftingChannels, 2, c.liftingKernel);
  denseBlock(s, w.dense, part::kEncoderDense, kEncoderScope, c.liftingChannels);
  s.convNorm(w.strided, part::kStrided, kRowWidth, c.denseChannels, c.stridedKernel);
}

void mambaDirection(TableBuilder& s, MambaDirectionWeights& w, const std::string& prefix) {
  const NetworkConfig& c = s.config();
  const int64_t d = c.innerWidth;
  w.name = prefix;
  s.add(w.inProj, prefix + ".in_proj.weight", {2 * d, kRowWidth}, TensorRole::matrix);
  // One input channel per filter: each of the d channels is convolved by itself.
  s.add(w.convWeight, prefix + ".conv1d.weight", {d, 1, c.convLength}, TensorRole::depthwise);
  s.add(w.convBias, prefix + ".conv1d.bias", {d}, TensorRole::bias);
  s.add(w.xProj, prefix + ".x_proj.weight", {c.stepRank + 2 * kStateSize, d}, TensorRole::matrix);
  s.add(w.dtWeight, prefix + ".dt_proj.weight", {d, c.stepRank}, TensorRole::matrix);
  s.add(w.dtBias, prefix + ".dt_proj.bias", {d}, TensorRole::stepBias);
  s.add(w.aLog, prefix + ".A_log", {d, kStateSize}, TensorRole::stateDecay);
  s.add(w.skip, prefix + ".D", {d}, TensorRole::skipGain);
  // Half the usual spread: two directions are summed into each row.
  s.add(w.outProj, prefix + ".out_proj.weight", {kRowWidth, d}, TensorRole::matrix, 0.5);
}

void mambaStage(TableBuilder& s, StageWeights& w, const std::string& prefix) {
  w.name = prefix;
  mambaDirection(s, w.forward, prefix + part::kForwardDirection);
  mambaDirection(s, w.backward, prefix + part::kBackwardDirection);
  s.add(w.outputProj, prefix + ".output_proj.weight", {kRowWidth, 2 * kRowWidth}, TensorRole::matrix);
  s.add(w.outputBias, prefix + ".output_proj.bias", {kRowWidth}, TensorRole::bias);
  s.add(w.normScale, prefix + ".norm.weight", {kRowWidth}, TensorRole::scale);
  s.add(w.normShift, prefix + ".norm.bias", {kRowWidth}, TensorRole::bias);
}

// The convolution puts out factor times the channels that the norm takes, so the extra ones have
// to be folded into the up-sampled axis before the norm: with 32 up channels and a factor of 4,
// the kernel and bias have 128 channels and the norm 32.
void upConv(TableBuilder& s, UpSamplingWeights& w, const std::string& prefix, int64_t factor,
            int64_t inputChannels) {
  const int64_t cu = s.config().upChannels;
  w.name = prefix;
  s.convolution(w.conv, prefix + ".0.conv.weight", factor * cu, inputChannels, s.config().subPixelKernel);
  s.add(w.bias, prefix + ".0.conv.bias", {factor * cu}, TensorRole::bias);
  s.normPReLU(w.norm, prefix, cu);
}

void decoder(TableBuilder& s, DecoderWeights& w, const std::string& prefix) {
  denseBlock(s, w.dense, prefix + part::kDecoderDense, kDecoderScope, kRowWidth);
  // The frequency step reads the dense block's output and the time step reads the frequency
  // step's, hence the different input widths.
  upConv(s, w.frequencyUp, prefix + part::kFrequencyUp, 2, s.config().denseChannels);
  upConv(s, w.timeUp, prefix + part::kTimeUp, 4, s.config().upChannels);
}

void head(TableBuilder& s, HeadWeights& w, const std::string& prefix) {
  const NetworkConfig& c = s.config();
  w.name = prefix;
  s.convolution(w.conv, prefix + ".weight", c.headChannels, c.upChannels, c.headKernel);
  s.add(w.bias, prefix + ".bias", {c.headChannels}, TensorRole::bias);
}

// The tensors whose shapes fix the configuration.
const char* const kLifting = "dense_encoder.dense_conv_1.0.weight";
// These are full tensor names, unlike the prefixes of the same identifiers in part. They must
// spell exactly what the builder composes, or the configuration would be read from names that the
// table does not contain.
const char* const kFirstDense = "dense_encoder.dense_block.dense_block.0.0.weight";
const char* const kStrided = "dense_encoder.dense_conv_2.0.weight";
const char* const kFirstUp = "mask_decoder.up_conv1.0.conv.weight";
const char* const kMaskHead = "mask_decoder.final_conv.weight";
// Block 0 speaks for all blocks; checkWeights then holds the others to the same sizes.
const char* const kTaps = "TSMamba.0.time_mamba.forward_blocks.conv1d.weight";
const char* const kStepProjection = "TSMamba.0.time_mamba.forward_blocks.dt_proj.weight";

std::string shapeText(c10::IntArrayRef shape) {
  std::ostringstream text;
  text << shape;
  return text.str();
}

// Looks up a tensor the configuration is read from. Checking the number of axes first is what
// allows callers to ask for size(2) or size(3) without a further test. The reference points into
// the map, which must outlive it.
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

// Height and width are the last two axes of {out, in, height, width}; the tensor must have four.
KernelSize kernelOf(const at::Tensor& convolution) { return {convolution.size(2), convolution.size(3)}; }

bool isNetworkElementType(at::ScalarType type) {
  return type == at::kFloat || type == at::kHalf || type == at::kBFloat16;
}

// Blocks 0, 1, … as far as the file holds them without a gap.
int blockCountOf(const TensorMap& weights) {
  // Only the time stage's norm scale is probed. With blocks 0, 1 and 3 in the file the count is 2,
  // and checkWeights then rejects block 3's tensors as unknown names.
  int count = 0;
  while (weights.count(part::blockName(count) + part::kTimeStage + ".norm.weight") > 0) ++count;
  return count;
}

}  // namespace

NetworkConfig referenceConfig() { return NetworkConfig{}; }

// Sizes the blocks and lists every tensor with a pointer into the given weight set. The caller
// keeps that set alive and its blocks unresized while it uses the pointers.
std::vector<TableEntry> networkTable(NetworkWeights& weights, const NetworkConfig& config) {
  // This has to come before any entry is added, because a later resize could move the blocks and
  // leave the entries' pointers dangling. A negative count is raised to 0, as it would otherwise
  // turn into a huge size_t.
  weights.blocks.resize(size_t(std::max(config.blockCount, 0)));
  TableBuilder s(weights, config);
  encoder(s);
  for (int n = 0; n < config.blockCount; ++n) {
    const std::string block = part::blockName(n);
    s.inBlock(n);
    mambaStage(s, weights.blocks[size_t(n)].time, block + part::kTimeStage);
    mambaStage(s, weights.blocks[size_t(n)].frequency, block + part::kFrequencyStage);
  }
  // Back to no block, so that the decoders and heads do not count as part of the last one.
  s.inBlock(-1);
  decoder(s, weights.maskDecoder, part::kMaskDecoder);
  decoder(s, weights.phaseDecoder, part::kPhaseDecoder);
  head(s, weights.magnitudeHead, part::kMagnitudeHead);
  head(s, weights.phaseRealHead, part::kPhaseRealHead);
  head(s, weights.phaseImaginaryHead, part::kPhaseImaginaryHead);
  return s.take();
}

// The weight set here only gives the builder fields to point at. Just the descriptions are
// returned, so no pointer to it survives the function.
std::vector<NetworkTensor> networkTensors(const NetworkConfig& config) {
  NetworkWeights unused;
  std::vector<NetworkTensor> tensors;
  for (TableEntry& entry : networkTable(unused, config)) tensors.push_back(std::move(entry.tensor));
  return tensors;
}

// Fills the fields by name alone and demands a one-to-one match: a table entry without a tensor
// fails, and so does a tensor without an entry. Shapes are not compared here; that is done by
// checkWeights.
NetworkWeights bindNetworkWeights(const NetworkConfig& config, const TensorMap& tensors) {
  NetworkWeights weights;
  std::set<std::string> bound;
  for (const TableEntry& entry : networkTable(weights, config)) {
    const auto found = tensors.find(entry.tensor.name);
    if (found == tensors.end()) throw CoreError(CoreError::Kind::missingWeight, entry.tensor.name);
    *entry.field = found->second;
    bound.insert(entry.tensor.name);
  }
  // The first loop proves that nothing is missing; this one finds names left over, such as those
  // of a block beyond the configuration's count.
  for (const auto& [name, tensor] : tensors) {
    if (bound.count(name) == 0) {
      throw CoreError(CoreError::Kind::caught, "weight " + name + " is not one of the network's");
    }
  }
  return weights;
}

// Does nothing when enough blocks are held. Otherwise it names the first tensor of the first
// absent block: with 2 held and 4 wanted, the error carries
// "TSMamba.2.time_mamba.forward_blocks.in_proj.weight".
void requireBlocks(const NetworkWeights& weights, int blockCount) {
  const int held = int(weights.blocks.size());
  if (held >= blockCount) return;
  NetworkConfig config;
  // One block more than is held is enough to make the table spell the absent block's names. The
  // other sizes stay at their defaults, since only names are read from it.
  config.blockCount = held + 1;
  NetworkWeights scratch;
  for (const TableEntry& entry : networkTable(scratch, config)) {
    if (entry.block == held) throw CoreError(CoreError::Kind::missingWeight, entry.tensor.name);
  }
}

// Compares block numbers as integers, so block 10 comes after block 9, which a comparison of text
// would reverse. The conversion stops at the dot behind the number; a name with the prefix must
// have a number there, or std::stoi throws. Names outside the blocks give false.
bool inBlockAtOrAfter(const std::string& name, int n) {
  const std::string prefix = part::kBlock;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::stoi(name.substr(prefix.size())) >= n;
}

// Inverts the shapes that the builder writes: each size is read from the axis where the table puts
// it. Only a few tensors are looked at, so the result is a proposal that checkWeights tests
// against the rest.
NetworkConfig configOfWeights(const TensorMap& weights, const std::string& file) {
  NetworkConfig c;
  const at::Tensor& lifting = defining(weights, kLifting, 4, file);
  c.liftingChannels = lifting.size(0);
  c.liftingKernel = kernelOf(lifting);
  c.denseChannels = defining(weights, kFirstDense, 4, file).size(0);
  c.stridedKernel = kernelOf(defining(weights, kStrided, 4, file));
  const at::Tensor& up = defining(weights, kFirstUp, 4, file);
  // Undoes the frequency up-sampling's factor of 2: 64 output channels mean 32 up channels. An odd
  // size such as 65 also gives 32, but the table then asks for 64 and checkWeights reports the
  // shape.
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
    // The step projection has shape {innerWidth, stepRank}, so the rank is its second axis.
    c.stepRank = defining(weights, kStepProjection, 2, file).size(1);
  }
  // The element type comes from this one tensor; checkWeights tests each tensor's type against the
  // accepted set, not against this one.
  c.dtype = lifting.scalar_type();
  return c;
}

// Derives the configuration from the file and then requires the file to hold exactly that
// configuration's tensors. A size that disagrees with a defining tensor therefore shows up as a
// wrong shape on the tensor that differs.
NetworkConfig checkWeights(const TensorMap& weights, const std::string& file) {
  const NetworkConfig config = configOfWeights(weights, file);
  std::map<std::string, const NetworkTensor*> expected;
  const std::vector<NetworkTensor> entries = networkTensors(config);
  // The map points into entries, which is const and so cannot reallocate beneath it.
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
  // Missing tensors are looked for last, in table order, so an unknown name or a wrong shape is
  // reported first. Those that the configuration is read from have already been required by then.
  for (const NetworkTensor& entry : entries)
    if (weights.count(entry.name) == 0) throw CoreError(CoreError::Kind::missingWeight, entry.name);
  return config;
}
