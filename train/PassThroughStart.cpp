#include "train/PassThroughStart.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/kernels/Kernels.h"
#include "train/TrainingNetwork.h"

namespace {

// The encoder's strided convolution turns 4 frames × 2 bins ("cells") into one
// position of the latent map; cell (row, column) is number row·2 + column.
constexpr int64_t kRows = 4, kColumns = 2, kCells = kRows * kColumns;
// What the encoder carries per cell: the compressed magnitude, then the
// phase's triangle-wave cosine and sine.
constexpr int64_t kMagnitude = 0, kCosine = 1, kSine = 2, kFeatures = 3;
constexpr int64_t kLatentChannels = 64;

// A channel whose spread before a norm stays far below the square root of the
// norm's epsilon is divided by that root, not by its spread: the norm then
// keeps the channel's scale, and with it the input's level.
constexpr double kLevelTap = 1e-4;  // a copy's tap on the level path; spreads up to 3 stay under 1 % of √ε
// The norm's scale that makes the copy exact.
const double kLevelScale = std::sqrt(kNetworkNormEpsilon) / kLevelTap;

class PassThrough {
 public:
  PassThrough(TensorMap& w, const NetworkConfig& c) : w_(w), c_(c) {}

  void encoder() {
    lifting();
    encoderDenseBlock();
    stridedConvolution();
  }

  void decoder(const std::string& prefix, bool phase) {
    const std::string block = prefix + ".dense_block.dense_block.";
    // Layer 3 reads [y2, y1, y0, latent]: the latent map starts at 3·Cd.
    const int64_t latent = 3 * c_.denseChannels;
    for (int64_t cell = 0; cell < kCells; ++cell) {
      if (phase) {
        copy(block + "3", 2 * cell, latent + cell * kFeatures + kCosine, {1, 1});
        copy(block + "3", 2 * cell + 1, latent + cell * kFeatures + kSine, {1, 1});
      } else {
        copy(block + "3", cell, latent + cell * kFeatures + kMagnitude, {1, 1});
      }
    }
    const int64_t perCell = phase ? 2 : 1;
    // Frequency first: group j of up_conv1 is the bin 2f + j.
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        for (int64_t k = 0; k < perCell; ++k) {
          copy(prefix + ".up_conv1", column * c_.upChannels + row * perCell + k,
               (row * kColumns + column) * perCell + k, {0, 1}, ".0.conv.weight");
        }
      }
    }
    // Then time: group r of up_conv2 is the frame 4t + r.
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t k = 0; k < perCell; ++k) {
        copy(prefix + ".up_conv2", row * c_.upChannels + k, row * perCell + k, {0, 1}, ".0.conv.weight");
      }
    }
  }

  // The magnitude head reads the last norm through a ReLU: `shift` there keeps
  // the normalised magnitude of quiet bins above zero, `floor` is the head's bias.
  void heads(double scale, double shift, double floor) {
    setNorm("mask_decoder.up_conv2", 0, shift, 0);
    head("mask_decoder.final_conv", 0, scale, floor);
    head("phase_decoder.phase_conv_r", 0, 1, 0);
    head("phase_decoder.phase_conv_i", 1, 1, 0);
  }

  // The magnitude's copies again, each at the level tap and its norm's level
  // scale, so the magnitude reaches the head at the input's own scale less
  // its mean over the chunk; the head returns it through its ReLU at unit
  // scale. Every slice written here is listed in `held`.
  void levelPath(std::vector<HeldSlice>& held) {
    held_ = &held;
    tap_ = kLevelTap;
    scale_ = kLevelScale;
    copy("dense_encoder.dense_conv_1", 0, 0, {0, 0});
    const std::string encoder = "dense_encoder.dense_block.dense_block.";
    for (int64_t next = 0; next < 2; ++next) {
      copy(encoder + "0", next * kFeatures + kMagnitude, kMagnitude, {1 + next, 1});
      copy(encoder + "3", next * kFeatures + kMagnitude, 2 * c_.denseChannels + next * kFeatures + kMagnitude,
           {1, 1});
    }
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        const bool last = row == kRows - 1;
        copy("dense_encoder.dense_conv_2", latentMagnitude(row * kColumns + column),
             last ? kFeatures + kMagnitude : kMagnitude, {last ? 2 : row, column});
      }
    }
    decoder("mask_decoder", false);
    head("mask_decoder.final_conv", 0, 1, TrainingNetwork::kMagnitudeFloor);
    hold("mask_decoder.final_conv.weight", 0);
    setNorm("mask_decoder.up_conv2", 0, 0, 0);
    held_ = nullptr;
  }

  // The time-frequency blocks add nothing to the latent magnitude channels yet.
  void quietBlocksOnLevelPath(int activeBlocks) {
    for (int n = 0; n < activeBlocks; ++n) {
      for (const char* stage : {".time_mamba", ".freq_mamba"}) {
        const std::string norm = "TSMamba." + std::to_string(n) + stage + ".norm";
        for (int64_t cell = 0; cell < kCells; ++cell) {
          w_.at(norm + ".weight")[latentMagnitude(cell)] = 0;
          w_.at(norm + ".bias")[latentMagnitude(cell)] = 0;
        }
      }
    }
  }

  void identityBlocks() {
    for (int n = 0; n < c_.blockCount; ++n) {
      for (const char* stage : {".time_mamba", ".freq_mamba"}) {
        const std::string norm = "TSMamba." + std::to_string(n) + stage + ".norm";
        w_.at(norm + ".weight").zero_();
        w_.at(norm + ".bias").zero_();
      }
    }
  }

 private:
  // Lifting channels: m, φ, |φ| (PReLU slope −1), relu(φ − π/2), relu(−φ − π/2).
  // The instance norm divides φ by its spread, π/√3 for phase spread evenly
  // over the circle, so π/2 lies at √3/2 after it.
  void lifting() {
    const std::string p = "dense_encoder.dense_conv_1";
    const double bend = std::sqrt(3.0) / 2;
    struct Channel {
      int64_t input;
      double sign, shift, slope;
    };
    const Channel channels[] = {{0, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, -1}, {1, 1, -bend, 0}, {1, -1, -bend, 0}};
    for (int64_t ch = 0; ch < 5; ++ch) {
      at::Tensor row = w_.at(p + ".0.weight")[ch];
      row.zero_();
      row[channels[ch].input][0][0] = channels[ch].sign;
      setNorm(p, ch, channels[ch].shift, channels[ch].slope);
    }
  }

  // Layer 0 makes (m, cos, sin) of the frame itself (channels 0–2) and of the
  // next frame (3–5): the strided kernel's three rows miss every fourth frame,
  // which reaches the latent map as the third row's "next frame". The cosine
  // is −|φ| and the sine φ − 2·relu(φ − π/2) + 2·relu(−φ − π/2): triangle
  // waves of equal spread, so the norms that follow scale both alike and keep
  // their angle within 4° of φ. Layers 1 and 2 stay random; layer 3 returns
  // layer 0's six channels, found after [y2, y1] at 2·Cd.
  void encoderDenseBlock() {
    const std::string block = "dense_encoder.dense_block.dense_block.";
    for (int64_t next = 0; next < 2; ++next) {
      const int64_t out = next * kFeatures;
      const int64_t tap = 1 + next;  // kernel row 1 is the frame itself, row 2 the next one
      at::Tensor kernel = w_.at(block + "0.0.weight");
      for (int64_t f = 0; f < kFeatures; ++f) {
        kernel[out + f].zero_();
        setNorm(block + "0", out + f, 0, 1);
      }
      kernel[out + kMagnitude][0][tap][1] = 1;
      kernel[out + kCosine][2][tap][1] = -1;
      kernel[out + kSine][1][tap][1] = 1;
      kernel[out + kSine][3][tap][1] = -2;
      kernel[out + kSine][4][tap][1] = 2;
    }
    for (int64_t ch = 0; ch < 2 * kFeatures; ++ch) copy(block + "3", ch, 2 * c_.denseChannels + ch, {1, 1});
  }

  void stridedConvolution() {
    const std::string p = "dense_encoder.dense_conv_2";
    at::Tensor kernel = w_.at(p + ".0.weight");
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        for (int64_t f = 0; f < kFeatures; ++f) {
          const int64_t out = (row * kColumns + column) * kFeatures + f;
          kernel[out].zero_();
          // The fourth row is the third row's "next frame" channels.
          const bool last = row == kRows - 1;
          kernel[out][last ? kFeatures + f : f][last ? 2 : row][column] = 1;
          setNorm(p, out, 0, 1);
        }
      }
    }
  }

  void head(const std::string& name, int64_t input, double scale, double shift) {
    at::Tensor kernel = w_.at(name + ".weight");
    kernel[0].zero_();
    kernel[0][input][0][0] = scale;
    w_.at(name + ".bias")[0] = shift;
  }

  static int64_t latentMagnitude(int64_t cell) { return cell * kFeatures + kMagnitude; }

  // Output channel `out` of the convolution at `layer` becomes input channel
  // `in` at the kernel's tap (row, column); its norm passes it on unchanged.
  void copy(const std::string& layer, int64_t out, int64_t in, std::pair<int64_t, int64_t> tap,
            const std::string& weightKey = ".0.weight") {
    at::Tensor kernel = w_.at(layer + weightKey);
    kernel[out].zero_();
    kernel[out][in][tap.first][tap.second] = tap_;
    hold(layer + weightKey, out);
    // A sub-pixel convolution's groups share a norm, which cannot take out
    // the difference of their biases.
    if (w_.count(layer + ".0.conv.bias")) {
      w_.at(layer + ".0.conv.bias")[out] = 0;
      hold(layer + ".0.conv.bias", out);
    }
    // A sub-pixel convolution folds its output into groups of Cu channels, each normed alike.
    const int64_t channels = w_.at(layer + ".1.weight").size(0);
    setNorm(layer, out % channels, 0, 1);
  }

  void setNorm(const std::string& layer, int64_t channel, double shift, double slope) {
    w_.at(layer + ".1.weight")[channel] = scale_;
    w_.at(layer + ".1.bias")[channel] = shift;
    w_.at(layer + ".2.weight")[channel] = slope;
    hold(layer + ".1.weight", channel);
    hold(layer + ".2.weight", channel);
  }

  void hold(const std::string& name, int64_t index) {
    if (held_ != nullptr) held_->push_back({name, index});
  }

  TensorMap& w_;
  const NetworkConfig& c_;
  double tap_ = 1, scale_ = 1;
  std::vector<HeldSlice>* held_ = nullptr;
};

void requireFit(const NetworkConfig& c) {
  auto is = [](const KernelSize& k, int64_t h, int64_t w) { return k.height == h && k.width == w; };
  const bool fits = c.liftingChannels >= 5 && c.denseChannels >= 16 && c.upChannels >= 8 &&
                    is(c.liftingKernel, 1, 1) && is(c.headKernel, 1, 1) && is(c.stridedKernel, 3, 3) &&
                    is(c.subPixelKernel, 1, 3);
  if (!fits) {
    throw std::invalid_argument(
        "a pass-through start needs C1 >= 5, Cd >= 16, Cu >= 8, 1x1 lifting and head kernels, a 3x3 strided "
        "kernel and 1x3 sub-pixel kernels");
  }
}

}  // namespace

TensorMap passThroughWeights(const NetworkConfig& config, uint64_t seed) {
  requireFit(config);
  TensorMap w = generateWeights(config, seed);
  at::NoGradGuard noGrad;
  PassThrough p(w, config);
  p.encoder();
  p.decoder("mask_decoder", false);
  p.decoder("phase_decoder", true);
  // ln(1 + |X|) is nearly |X| at speech levels, so its mean and spread grow
  // together and the normalised magnitude is nearly free of the level: the
  // head's scale and the shift before its ReLU make it a magnitude again (the
  // spread, and a little more than the mean, of speech at −25 dBFS in units of
  // the spread, so quiet bins stay above zero).
  p.heads(0.3, 0.4, TrainingNetwork::kMagnitudeFloor);
  p.identityBlocks();
  return w;
}

void carryMagnitudeLevel(TensorMap& w, const NetworkConfig& config, int activeBlocks) {
  requireFit(config);
  at::NoGradGuard noGrad;
  std::vector<HeldSlice> held;
  PassThrough p(w, config);
  p.levelPath(held);
  p.quietBlocksOnLevelPath(activeBlocks);
}

std::vector<HeldSlice> magnitudeLevelPath(const NetworkConfig& config) {
  requireFit(config);
  at::NoGradGuard noGrad;
  TensorMap scratch = generateWeights(config, 0);
  std::vector<HeldSlice> held;
  PassThrough(scratch, config).levelPath(held);
  return held;
}
