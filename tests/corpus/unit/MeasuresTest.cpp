/*
 * Checks the two measures on signals whose scores can be worked out beforehand. For siSdr() that
 * means scaled copies, noise mixed in at a known ratio, and silence; for energyShareAbove() it
 * means pure tones, white noise and silence. The small helpers work in double so that the
 * constructed ratios are not blurred before the final conversion to float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;

double energy(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return sum;
}

// Runs over the length of a, so b must be at least as long.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

void removeMean(std::vector<double>& v) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  for (double& x : v) x -= mean;
}

std::vector<float> toFloat(const std::vector<double>& v) { return {v.begin(), v.end()}; }

TEST(SiSdrTest, IdenticalSignalsAndScaledCopiesScoreVeryHigh) {
  const std::vector<float> reference = tinycorpus::whiteNoise(second, 1, 0.05);
  // The estimate comes first and the reference second; the silent cases below depend on that
  // order.
  EXPECT_GT(siSdr(reference.data(), reference.data(), second), 100);
  for (double scale : {0.01, 0.5, 3.0}) {
    std::vector<float> scaled(reference);
    for (float& x : scaled) x = static_cast<float>(x * scale);
    // Rounding each product to float leaves the copy slightly off an exact multiple, so the bound
    // is lower than for identical signals.
    EXPECT_GT(siSdr(scaled.data(), reference.data(), second), 70) << scale;
  }
}

TEST(SiSdrTest, AddedNoiseOfKnownRatioGivesThatRatioWhateverTheScaleAndOffset) {
  // Noise made orthogonal to the reference (both zero-mean), so the projection
  // keeps the reference whole and the error is exactly the noise.
  std::vector<double> reference(second), noise(second);
  const std::vector<float> r = tinycorpus::whiteNoise(second, 2), n = tinycorpus::whiteNoise(second, 3);
  for (std::size_t i = 0; i < second; ++i) reference[i] = r[i], noise[i] = n[i];
  removeMean(reference);
  removeMean(noise);
  // The part of the noise that lies along the reference. Left in, the projection would count it as
  // signal and the score would miss the intended ratio.
  const double along = dot(noise, reference) / energy(reference);
  for (std::size_t i = 0; i < second; ++i) noise[i] -= along * reference[i];
  for (double ratioDb : {-10.0, 0.0, 7.5, 25.0}) {
    // Solves energy(reference) / (gain² × energy(noise)) = 10^(ratioDb / 10). At 0 dB the two
    // energies become equal; at -10 dB the gain is √10, about 3.16 times larger.
    const double gain = std::sqrt(energy(reference) / energy(noise) / std::pow(10, ratioDb / 10));
    std::vector<double> estimate(second);
    // The factor 2.5 and the offset 0.1 must both drop out of the score.
    for (std::size_t i = 0; i < second; ++i) estimate[i] = 2.5 * (reference[i] + gain * noise[i]) + 0.1;
    const std::vector<float> e = toFloat(estimate), ref = toFloat(reference);
    EXPECT_NEAR(siSdr(e.data(), ref.data(), second), ratioDb, 0.01) << ratioDb;
  }
}

TEST(SiSdrTest, SilentReferencesGiveFiniteValues) {
  const std::vector<float> silence(second, 0.0f), signal = tinycorpus::whiteNoise(second, 4);
  EXPECT_DOUBLE_EQ(siSdr(silence.data(), silence.data(), second), 0.0);
  const double score = siSdr(signal.data(), silence.data(), second);
  EXPECT_TRUE(std::isfinite(score));
  // With nothing in the reference to match, the whole signal counts as error, so the score is very
  // low but still finite.
  EXPECT_LT(score, -50);
  EXPECT_TRUE(std::isfinite(siSdr(silence.data(), signal.data(), second)));
}

TEST(EnergyShareTest, TonesAndWhiteNoiseSplitAsTheirSpectraSay) {
  std::vector<float> twoTones = tinycorpus::sine(second, 1000, 0.3);
  const std::vector<float> high = tinycorpus::sine(second, 12000, 0.3);
  for (std::size_t i = 0; i < second; ++i) twoTones[i] += high[i];
  // The tones have equal amplitude, so the 12 kHz one alone holds half the energy. An edge at 500
  // Hz has both above it and one at 13 kHz has neither.
  EXPECT_NEAR(energyShareAbove(twoTones.data(), second, 8000), 0.5, 1e-6);
  EXPECT_NEAR(energyShareAbove(twoTones.data(), second, 500), 1.0, 1e-6);
  EXPECT_NEAR(energyShareAbove(twoTones.data(), second, 13000), 0.0, 1e-6);

  const std::vector<float> white = tinycorpus::whiteNoise(second, 9);
  // White noise is flat up to 24 kHz, so (24000 - 8000) / 24000 = 2/3 of it lies above the edge.
  EXPECT_NEAR(energyShareAbove(white.data(), second, 8000), 2.0 / 3, 0.01);
  const std::vector<float> silence(second, 0.0f);
  EXPECT_EQ(energyShareAbove(silence.data(), second, 8000), 0.0);
}

}  // namespace
