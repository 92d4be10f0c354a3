#include "train/PassThroughStart.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/kernels/Kernels.h"
#include "core/network/Architecture.h"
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

// Edits the weights of a map in place, through their fields.
class PassThrough {
 public:
  PassThrough(TensorMap& w, const NetworkConfig& c) : c_(c), entries_(networkTable(n_, c)) {
    for (const TableEntry& entry : entries_) *entry.field = w.at(entry.tensor.name);
  }

  void encoder() {
    lifting();
    encoderDenseBlock();
    stridedConvolution();
  }

  void maskDecoder() { decoder(n_.maskDecoder, false); }
  void phaseDecoder() { decoder(n_.phaseDecoder, true); }

  void decoder(DecoderWeights& d, bool phase) {
    ConvNormWeights& last = d.dense.layers[3];
    // Layer 3 reads [y2, y1, y0, latent]: the latent map starts at 3·Cd.
    const int64_t latent = 3 * c_.denseChannels;
    for (int64_t cell = 0; cell < kCells; ++cell) {
      if (phase) {
        copy(last, 2 * cell, latent + cell * kFeatures + kCosine, {1, 1});
        copy(last, 2 * cell + 1, latent + cell * kFeatures + kSine, {1, 1});
      } else {
        copy(last, cell, latent + cell * kFeatures + kMagnitude, {1, 1});
      }
    }
    const int64_t perCell = phase ? 2 : 1;
    // Frequency first: group j of up_conv1 is the bin 2f + j.
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        for (int64_t k = 0; k < perCell; ++k) {
          copy(d.frequencyUp, column * c_.upChannels + row * perCell + k, (row * kColumns + column) * perCell + k,
               {0, 1});
        }
      }
    }
    // Then time: group r of up_conv2 is the frame 4t + r.
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t k = 0; k < perCell; ++k) {
        copy(d.timeUp, row * c_.upChannels + k, row * perCell + k, {0, 1});
      }
    }
  }

  // The magnitude head reads the last norm through a ReLU: `shift` there keeps
  // the normalised magnitude of quiet bins above zero, `floor` is the head's bias.
  void heads(double scale, double shift, double floor) {
    setNorm(n_.maskDecoder.timeUp.norm, 0, shift, 0);
    head(n_.magnitudeHead, 0, scale, floor);
    head(n_.phaseRealHead, 0, 1, 0);
    head(n_.phaseImaginaryHead, 1, 1, 0);
  }

  // The magnitude's copies again, each at the level tap and its norm's level
  // scale, so the magnitude reaches the head at the input's own scale less
  // its mean over the chunk; the head returns it through its ReLU at unit
  // scale. Every slice written here is listed in `held`.
  void levelPath(std::vector<HeldSlice>& held) {
    held_ = &held;
    tap_ = kLevelTap;
    scale_ = kLevelScale;
    EncoderWeights& e = n_.encoder;
    copy(e.lifting, 0, 0, {0, 0});
    for (int64_t next = 0; next < 2; ++next) {
      copy(e.dense.layers[0], next * kFeatures + kMagnitude, kMagnitude, {1 + next, 1});
      copy(e.dense.layers[3], next * kFeatures + kMagnitude, 2 * c_.denseChannels + next * kFeatures + kMagnitude,
           {1, 1});
    }
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        const bool last = row == kRows - 1;
        copy(e.strided, latentMagnitude(row * kColumns + column), last ? kFeatures + kMagnitude : kMagnitude,
             {last ? 2 : row, column});
      }
    }
    maskDecoder();
    head(n_.magnitudeHead, 0, 1, TrainingNetwork::kMagnitudeFloor);
    hold(n_.magnitudeHead.conv, 0);
    setNorm(n_.maskDecoder.timeUp.norm, 0, 0, 0);
    held_ = nullptr;
  }

  // The time-frequency blocks add nothing to the latent magnitude channels yet.
  void quietBlocksOnLevelPath(int activeBlocks) {
    for (int n = 0; n < activeBlocks; ++n) {
      BlockWeights& block = n_.blocks.at(size_t(n));
      for (StageWeights* stage : {&block.time, &block.frequency}) {
        for (int64_t cell = 0; cell < kCells; ++cell) {
          stage->normScale[latentMagnitude(cell)] = 0;
          stage->normShift[latentMagnitude(cell)] = 0;
        }
      }
    }
  }

  void identityBlocks() {
    for (BlockWeights& block : n_.blocks) {
      for (StageWeights* stage : {&block.time, &block.frequency}) {
        stage->normScale.zero_();
        stage->normShift.zero_();
      }
    }
  }

 private:
  // Lifting channels: m, φ, |φ| (PReLU slope −1), relu(φ − π/2), relu(−φ − π/2).
  // The instance norm divides φ by its spread, π/√3 for phase spread evenly
  // over the circle, so π/2 lies at √3/2 after it.
  void lifting() {
    ConvNormWeights& p = n_.encoder.lifting;
    const double bend = std::sqrt(3.0) / 2;
    struct Channel {
      int64_t input;
      double sign, shift, slope;
    };
    const Channel channels[] = {{0, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, -1}, {1, 1, -bend, 0}, {1, -1, -bend, 0}};
    for (int64_t ch = 0; ch < 5; ++ch) {
      at::Tensor row = p.conv[ch];
      row.zero_();
      row[channels[ch].input][0][0] = channels[ch].sign;
      setNorm(p.norm, ch, channels[ch].shift, channels[ch].slope);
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
    DenseBlockWeights& block = n_.encoder.dense;
    for (int64_t next = 0; next < 2; ++next) {
      const int64_t out = next * kFeatures;
      const int64_t tap = 1 + next;  // kernel row 1 is the frame itself, row 2 the next one
      at::Tensor kernel = block.layers[0].conv;
      for (int64_t f = 0; f < kFeatures; ++f) {
        kernel[out + f].zero_();
        setNorm(block.layers[0].norm, out + f, 0, 1);
      }
      kernel[out + kMagnitude][0][tap][1] = 1;
      kernel[out + kCosine][2][tap][1] = -1;
      kernel[out + kSine][1][tap][1] = 1;
      kernel[out + kSine][3][tap][1] = -2;
      kernel[out + kSine][4][tap][1] = 2;
    }
    for (int64_t ch = 0; ch < 2 * kFeatures; ++ch) copy(block.layers[3], ch, 2 * c_.denseChannels + ch, {1, 1});
  }

  void stridedConvolution() {
    ConvNormWeights& p = n_.encoder.strided;
    at::Tensor kernel = p.conv;
    for (int64_t row = 0; row < kRows; ++row) {
      for (int64_t column = 0; column < kColumns; ++column) {
        for (int64_t f = 0; f < kFeatures; ++f) {
          const int64_t out = (row * kColumns + column) * kFeatures + f;
          kernel[out].zero_();
          // The fourth row is the third row's "next frame" channels.
          const bool last = row == kRows - 1;
          kernel[out][last ? kFeatures + f : f][last ? 2 : row][column] = 1;
          setNorm(p.norm, out, 0, 1);
        }
      }
    }
  }

  static void head(HeadWeights& h, int64_t input, double scale, double shift) {
    h.conv[0].zero_();
    h.conv[0][input][0][0] = scale;
    h.bias[0] = shift;
  }

  static int64_t latentMagnitude(int64_t cell) { return cell * kFeatures + kMagnitude; }

  // Output channel `out` of the convolution becomes input channel `in` at
  // the kernel's tap (row, column); its norm passes it on unchanged.
  void copy(ConvNormWeights& layer, int64_t out, int64_t in, std::pair<int64_t, int64_t> tap) {
    copyTap(layer.conv, out, in, tap);
    setNorm(layer.norm, out, 0, 1);
  }

  void copy(UpSamplingWeights& up, int64_t out, int64_t in, std::pair<int64_t, int64_t> tap) {
    copyTap(up.conv, out, in, tap);
    // A sub-pixel convolution's groups share a norm, which cannot take out
    // the difference of their biases.
    up.bias[out] = 0;
    hold(up.bias, out);
    // It folds its output into groups of Cu channels, each normed alike.
    setNorm(up.norm, out % up.norm.scale.size(0), 0, 1);
  }

  void copyTap(at::Tensor& kernel, int64_t out, int64_t in, std::pair<int64_t, int64_t> tap) {
    kernel[out].zero_();
    kernel[out][in][tap.first][tap.second] = tap_;
    hold(kernel, out);
  }

  void setNorm(NormPReLUWeights& norm, int64_t channel, double shift, double slope) {
    norm.scale[channel] = scale_;
    norm.shift[channel] = shift;
    norm.slopes[channel] = slope;
    hold(norm.scale, channel);
    hold(norm.slopes, channel);
  }

  // Held slices are named by the table, for the trainer to find in its own weights.
  void hold(const at::Tensor& field, int64_t index) {
    if (held_ == nullptr) return;
    for (const TableEntry& entry : entries_) {
      if (entry.field == &field) held_->push_back({entry.tensor.name, index});
    }
  }

  const NetworkConfig& c_;
  NetworkWeights n_;
  std::vector<TableEntry> entries_;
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
  p.maskDecoder();
  p.phaseDecoder();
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
