/*
 * Mixes generated voices and noises with mixSignals() and measures the outcome instead of trusting
 * the gains. Since a mixture keeps both its clean and its noisy signal, difference() recovers the
 * noise that was added, and its level, SNR and spectrum can be checked on their own. Further cases
 * cover clean-only items, band limits on the item and on the voice, silent inputs and crops of
 * unequal length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/Mixing.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;

// Sized by a, so b must be at least as long. Called with the noisy signal first, it gives the
// added noise with its sign kept.
std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] - b[i];
  return out;
}

struct SnrCase {
  // A bandLimitHz of 0 asks for no band limit.
  double snrDb, levelDb, bandLimitHz;
};

std::ostream& operator<<(std::ostream& out, const SnrCase& c) {
  return out << "snr " << c.snrDb << " dB, level " << c.levelDb << " dBFS, band " << c.bandLimitHz << " Hz";
}

class MixingSnrTest : public testing::TestWithParam<SnrCase> {};

TEST_P(MixingSnrTest, MeasuredSnrAndLevelAreTheRequestedOnes) {
  const SnrCase c = GetParam();
  // Speech-like and noise-like inputs at unrelated levels, so the gains matter.
  std::vector<float> clean = tinycorpus::sine(second, 220, 0.05);
  std::vector<float> tone = tinycorpus::sine(second, 3000, 0.02);
  for (std::size_t i = 0; i < second; ++i) clean[i] += tone[i];
  const std::vector<float> noise = tinycorpus::whiteNoise(second, 7, 0.8);
  const Mixture mixture = mixSignals(clean, noise, {c.snrDb, c.levelDb, false, c.bandLimitHz});

  const std::vector<float> addedNoise = difference(mixture.noisy, mixture.clean);
  // The SNR is measured on the signals as delivered, so in the band-limited cases it has to hold
  // after filtering.
  EXPECT_NEAR(rmsDb(mixture.clean) - rmsDb(addedNoise), c.snrDb, 0.01);
  // The level belongs to the noisy sum, not to the voice. At 0 dB SNR and -45 dBFS, for instance,
  // voice and noise each lie near -48 dBFS.
  EXPECT_NEAR(rmsDb(mixture.noisy), c.levelDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Table, MixingSnrTest,
                         testing::Values(SnrCase{-5, -25, 0}, SnrCase{0, -45, 0}, SnrCase{5, -12, 0},
                                         SnrCase{10, -30, 0}, SnrCase{20, -20, 0}, SnrCase{-5, -12, 4000},
                                         SnrCase{10, -45, 8000}, SnrCase{20, -25, 4000}));

TEST(MixingTest, CleanOnlyItemIsTheCleanCropAtTheRequestedLevel) {
  const std::vector<float> clean = tinycorpus::whiteNoise(second, 3, 0.1);
  // A clean-only item may come with an empty noise vector, and its SNR then has nothing to act on.
  const Mixture mixture = mixSignals(clean, {}, {0, -30, true, 0});
  ASSERT_EQ(mixture.noisy.size(), clean.size());
  EXPECT_EQ(mixture.noisy, mixture.clean);
  EXPECT_NEAR(rmsDb(mixture.noisy), -30, 0.01);
  // One gain must fit the whole crop: it is taken from sample 10 and tested on every 997th sample.
  const double gain = mixture.clean[10] / clean[10];
  for (std::size_t i = 0; i < clean.size(); i += 997) EXPECT_NEAR(mixture.clean[i], clean[i] * gain, 1e-6);
}

TEST(MixingTest, BandLimitingRemovesWhatLiesAboveTheEdgeAndKeepsWhatLiesBelow) {
  // The share of white noise above the edge is 20/24 = 0.83 for 4 kHz and 16/24 = 0.67 for 8 kHz,
  // so both clear the 0.6 asked for below.
  for (double edge : {4000.0, 8000.0}) {
    SCOPED_TRACE(edge);
    const std::vector<float> white = tinycorpus::whiteNoise(second, 11, 0.3);
    const Mixture mixture = mixSignals(white, tinycorpus::whiteNoise(second, 12, 0.3), {0, -20, false, edge});
    // White noise holds most of its energy above either edge before.
    ASSERT_GT(energyShareAbove(white.data(), white.size(), edge), 0.6);
    // 40 dB down and more: what remains leaks from the crop's cut ends.
    EXPECT_LT(energyShareAbove(mixture.clean.data(), second, edge), 1e-4);
    EXPECT_LT(energyShareAbove(mixture.noisy.data(), second, edge), 1e-4);

    // A tone well inside the band passes unchanged, away from the crop's ends.
    const std::vector<float> tone = tinycorpus::sine(second, edge / 2);
    // Asking for the tone's own level makes the gain come out near 1, so the samples can be
    // compared directly.
    const Mixture limited = mixSignals(tone, {}, {0, rmsDb(tone), true, edge});
    for (std::size_t i = second / 4; i < 3 * second / 4; i += 101) EXPECT_NEAR(limited.clean[i], tone[i], 1e-3);
  }
}

// A band-limited voice's noise is limited to the voice's band; a full-band
// voice's noise is left whole. Either way the SNR and the level hold.
TEST(MixingTest, NoiseAboveAVoicesOwnBandIsTakenAway) {
  const std::vector<float> white = tinycorpus::whiteNoise(second, 21, 0.3);
  const std::vector<float> noise = tinycorpus::whiteNoise(second, 22, 0.3);
  // 24000 Hz is half the sample rate, so a voice with that band leaves nothing of the noise to
  // cut.
  for (double voiceBand : {4000.0, 11025.0, 24000.0}) {
    SCOPED_TRACE(voiceBand);
    MixtureParams params{5, -25, false, 0};
    // The initialiser above covers four fields, so the voice's band is set by name.
    params.voiceBandHz = voiceBand;
    const Mixture mixture = mixSignals(white, noise, params);
    const std::vector<float> added = difference(mixture.noisy, mixture.clean);
    EXPECT_NEAR(rmsDb(mixture.clean) - rmsDb(added), 5, 0.01);
    EXPECT_NEAR(rmsDb(mixture.noisy), -25, 0.01);
    const double above = energyShareAbove(added.data(), added.size(), voiceBand);
    if (voiceBand < 24000) {
      EXPECT_LT(above, 1e-4);
      // The noise below the voice's edge is still there, white.
      EXPECT_GT(energyShareAbove(added.data(), added.size(), voiceBand / 2), 0.4);
    } else {
      // Uncut noise must be the original times a single gain, which a filter would break.
      const double gain = added[100] / noise[100];
      for (std::size_t i = 0; i < second; i += 997) EXPECT_NEAR(added[i], noise[i] * gain, 1e-5);
    }
  }
  // With the item band-limited too, the narrower edge holds for the noise.
  MixtureParams both{0, -25, false, 8000};
  // The item's edge is 8000 Hz and the voice's 4000 Hz, so the noise has to stop at 4000.
  both.voiceBandHz = 4000;
  const Mixture mixture = mixSignals(white, noise, both);
  const std::vector<float> added = difference(mixture.noisy, mixture.clean);
  EXPECT_LT(energyShareAbove(added.data(), added.size(), 4000), 1e-4);
}

TEST(MixingTest, SilentNoiseLeavesTheCleanCropAndSilentSpeechGivesTheNoiseAlone) {
  const std::vector<float> silence(second, 0.0f), signal = tinycorpus::whiteNoise(second, 5);
  // No gain can bring silence to an SNR, so the mixture must fall back to the voice alone.
  const Mixture noSilentNoise = mixSignals(signal, silence, {0, -20, false, 0});
  EXPECT_EQ(noSilentNoise.noisy, noSilentNoise.clean);
  const Mixture noiseOnly = mixSignals(silence, signal, {0, -20, false, 0});
  // Here the level comes from the noise alone, while the clean target stays exactly zero.
  EXPECT_EQ(noiseOnly.clean, silence);
  EXPECT_NEAR(rmsDb(noiseOnly.noisy), -20, 0.01);
}

TEST(MixingTest, CropsOfDifferentLengthsAreRefused) {
  EXPECT_THROW(mixSignals(std::vector<float>(100), std::vector<float>(99), {}), std::invalid_argument);
}

}  // namespace
