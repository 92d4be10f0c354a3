// A network started from pass-through weights returns its input: the voice
// comes back with its phase, not scrambled, before any training.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cmath>

#include "train/Losses.h"
#include "train/PassThroughStart.h"
#include "train/TrainingNetwork.h"
#include "train/TrainingStft.h"

namespace {

// A voice-like test signal: harmonics of a gliding pitch under a syllable-rate
// envelope, at about −25 dBFS.
at::Tensor voiceLike(int64_t length, double pitchFrom, double pitchTo) {
  const at::Tensor t = at::arange(length, at::kDouble) / 48000.0;
  const double seconds = static_cast<double>(length) / 48000.0;
  const at::Tensor pitch = pitchFrom + (pitchTo - pitchFrom) * t / seconds;
  const at::Tensor cycles = at::cumsum(pitch / 48000.0, 0);
  at::Tensor wave = at::zeros({length}, at::kDouble);
  for (int harmonic = 1; harmonic <= 20; ++harmonic) {
    wave += at::sin(2 * M_PI * harmonic * cycles + harmonic) / harmonic;
  }
  const at::Tensor envelope = 0.55 - 0.45 * at::cos(2 * M_PI * 4 * t);
  wave = wave * envelope;
  return (wave * (0.056 / wave.square().mean().sqrt())).to(at::kFloat);
}

NetworkConfig smallConfig() {
  NetworkConfig c;
  c.liftingChannels = c.denseChannels = c.upChannels = 16;
  c.stridedKernel = {3, 3};
  c.innerWidth = 8;
  c.blockCount = 2;
  return c;
}

struct PassThroughScores {
  double phase;      // the network's phase under the input's own magnitude
  double magnitude;  // the network's magnitude under the input's own phase
  double output;     // the network's output as it is
};

PassThroughScores scores(const TensorMap& weights, const at::Tensor& waves, int activeBlocks) {
  const TrainingNetwork network(weights, activeBlocks);
  at::NoGradGuard noGrad;
  const CompressedSpectrum in = compress(analyse(waves));
  const auto [magnitude, phase] = network.forward(in.magnitude, in.phase);
  const int64_t length = waves.size(1);
  auto worst = [&waves](const at::Tensor& out) { return batchSiSdr(out, waves).min().item<double>(); };
  return {worst(synthesise(in.magnitude, phase, length)), worst(synthesise(magnitude, in.phase, length)),
          worst(synthesise(magnitude, phase, length))};
}

PassThroughScores passThroughScores(const at::Tensor& waves, int activeBlocks) {
  return scores(passThroughWeights(smallConfig(), 3), waves, activeBlocks);
}

// The phase comes back at any level and any length; the magnitude comes back
// near the level its head is set for (the norms leave it no other), which
// training then corrects.
TEST(PassThroughStartTest, ReturnsTheVoiceItIsGiven) {
  const at::Tensor voices = at::stack({voiceLike(48000, 120, 180), voiceLike(48000, 220, 160)});
  const PassThroughScores designLevel = passThroughScores(voices, 2);
  EXPECT_GE(designLevel.phase, 20.0);
  EXPECT_GE(designLevel.output, 15.0);
  for (const double gain : {0.03, 0.3, 3.0}) EXPECT_GE(passThroughScores(voices * gain, 2).phase, 20.0) << gain;
  // Frame counts on each remainder of the encoder's 4-frame stride.
  for (const int64_t length : {24000 + 240, 24000 + 480, 24000 + 720}) {
    EXPECT_GE(passThroughScores(voiceLike(length, 150, 150).unsqueeze(0), 0).phase, 20.0) << length;
  }
}

// Carried at its own level, the magnitude comes back at every level, where the
// plain start returns it near one; blocks that had learned to change the
// latent map leave it alone until trained again.
TEST(PassThroughStartTest, LevelPathReturnsTheMagnitudeAtEveryLevel) {
  const at::Tensor voices = at::stack({voiceLike(48000, 120, 180), voiceLike(48000, 220, 160)});
  TensorMap weights = passThroughWeights(smallConfig(), 3);
  for (const char* name : {"TSMamba.0.time_mamba.norm.weight", "TSMamba.0.freq_mamba.norm.weight"}) {
    weights.at(name).fill_(0.5);
  }
  carryMagnitudeLevel(weights, smallConfig(), 2);
  for (const double gain : {0.03, 0.3, 3.0}) {
    EXPECT_GE(scores(weights, voices * gain, 2).magnitude, 20.0) << gain;
  }
  EXPECT_LT(passThroughScores(voices * 0.03, 2).output, 10.0);
}

TEST(PassThroughStartTest, RefusesConfigurationsItCannotPassThrough) {
  NetworkConfig narrow = smallConfig();
  narrow.denseChannels = 8;
  NetworkConfig wrongKernel = smallConfig();
  wrongKernel.stridedKernel = {1, 3};
  EXPECT_THROW(passThroughWeights(narrow, 1), std::invalid_argument);
  EXPECT_THROW(passThroughWeights(wrongKernel, 1), std::invalid_argument);
  EXPECT_THROW(magnitudeLevelPath(narrow), std::invalid_argument);
}

}  // namespace
