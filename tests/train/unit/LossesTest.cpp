// The waveform measures of the losses: the scale-invariant one forgives a
// wrong level, the plain one does not, and neither forgives noise.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cmath>

#include "train/Losses.h"

namespace {

at::Tensor speechLike(uint64_t seed) {
  at::Generator generator = at::detail::createCPUGenerator(seed);
  const at::Tensor t = at::arange(48000, at::kFloat) / 48000;
  return (at::sin(2 * M_PI * 220 * t) * at::sin(2 * M_PI * 3 * t) + 0.3 * at::randn({48000}, generator, at::kFloat))
      .unsqueeze(0);
}

struct MeasureCase {
  const char* name;
  double gain;        // applied to the reference
  double noiseShare;  // RMS of the added noise relative to the reference's
  double sdr, siSdr;  // expected dB; an infinite one is any figure past float rounding
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class WaveformMeasures : public testing::TestWithParam<MeasureCase> {};

TEST_P(WaveformMeasures, ScoreLevelAndNoiseAsExpected) {
  const MeasureCase c = GetParam();
  const at::Tensor reference = speechLike(1);
  at::Generator generator = at::detail::createCPUGenerator(2);
  const at::Tensor noise = at::randn(reference.sizes(), generator, at::kFloat);
  const at::Tensor scaledNoise = noise * c.noiseShare * reference.square().mean().sqrt() / noise.square().mean().sqrt();
  const at::Tensor estimate = c.gain * reference + scaledNoise;
  EXPECT_NEAR(batchSdr(estimate, reference).item<double>(), c.sdr, 0.2);
  const double siSdr = batchSiSdr(estimate, reference).item<double>();
  if (std::isinf(c.siSdr)) {
    EXPECT_GT(siSdr, 60.0);
  } else {
    EXPECT_NEAR(siSdr, c.siSdr, 0.2);
  }
}

// A gain g leaves an error (g − 1)·r: SDR = −20·log10|g − 1|. Noise at a
// share s of the level gives 20·log10(1/s) either way (at unit gain).
INSTANTIATE_TEST_SUITE_P(Cases, WaveformMeasures,
                         testing::Values(MeasureCase{"half_level", 0.5, 0.0, 6.02, INFINITY},
                                         MeasureCase{"double_level", 2.0, 0.0, 0.0, INFINITY},
                                         MeasureCase{"noise_at_minus_20_dB", 1.0, 0.1, 20.0, 20.0},
                                         MeasureCase{"noise_at_0_dB", 1.0, 1.0, 0.0, 0.0}));

// A voice loud for half a second and 30 dB quieter for the next, under
// noise of one level 20 dB below the loud half: the whole row's SDR follows
// the loud half, the frames' mean gives the quiet half its say.
TEST(SpeechFrameSdr, CountsQuietSpeechAsMuchAsLoud) {
  at::Generator generator = at::detail::createCPUGenerator(3);
  const at::Tensor t = at::arange(48000, at::kFloat) / 48000;
  const at::Tensor envelope = at::where(t < 0.5, at::ones_like(t), at::full_like(t, std::pow(10.0, -30.0 / 20)));
  const at::Tensor reference = (at::sin(2 * M_PI * 220 * t) * std::sqrt(2.0) * envelope).unsqueeze(0);
  const at::Tensor noise = 0.1 * at::randn({1, 48000}, generator, at::kFloat);
  const at::Tensor estimate = reference + noise;
  // Loud frames: 20 dB; quiet ones: 20 - 30 = -10 dB, the floor. Their mean: 5 dB.
  EXPECT_NEAR(batchSpeechFrameSdr(estimate, reference).item<double>(), 5.0, 0.5);
  EXPECT_GT(batchSdr(estimate, reference).item<double>(), 16.0);
}

TEST(SpeechFrameSdr, SilenceAndShortRowsGiveZero) {
  const at::Tensor silent = at::zeros({2, 48000});
  EXPECT_EQ(batchSpeechFrameSdr(speechLike(4).repeat({2, 1}), silent).abs().sum().item<double>(), 0.0);
  const at::Tensor shortRow = speechLike(5).narrow(1, 0, 500);
  EXPECT_EQ(batchSpeechFrameSdr(shortRow, shortRow).item<double>(), 0.0);
}

TEST(MultiResolutionLoss, ZeroForTheReferenceAndGrowsWithNoise) {
  const at::Tensor reference = speechLike(6);
  at::Generator generator = at::detail::createCPUGenerator(7);
  const at::Tensor noise = at::randn(reference.sizes(), generator, at::kFloat);
  EXPECT_NEAR(multiResolutionSpectralLoss(reference, reference).item<double>(), 0.0, 1e-5);
  const double quiet = multiResolutionSpectralLoss(reference + 0.01 * noise, reference).item<double>();
  const double loud = multiResolutionSpectralLoss(reference + 0.3 * noise, reference).item<double>();
  EXPECT_GT(quiet, 0.0);
  EXPECT_GT(loud, 2 * quiet);
}

TEST(MultiResolutionLoss, GivesAFiniteGradient) {
  const at::Tensor reference = speechLike(8);
  const at::Tensor estimate = (0.8 * reference).detach().requires_grad_(true);
  multiResolutionSpectralLoss(estimate, reference).backward();
  EXPECT_TRUE(at::isfinite(estimate.grad()).all().item<bool>());
  EXPECT_GT(estimate.grad().abs().sum().item<double>(), 0.0);
}

// Speech in the first half second, a steady noise throughout: the noise is
// taken down by a gain that is the same in every frame, or that swings.
struct ResidualCase {
  const char* name;
  double swingDb;     // the gain's swing between alternate 20-ms frames
  double expectedDb;  // the spread the term reports
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }

class ResidualSpread : public testing::TestWithParam<ResidualCase> {};

TEST_P(ResidualSpread, IsTheDeviationOfTheNoisesReductionOverTheNoisyFrames) {
  const ResidualCase c = GetParam();
  at::Generator generator = at::detail::createCPUGenerator(9);
  const at::Tensor t = at::arange(48000, at::kFloat) / 48000;
  const at::Tensor clean = (at::sin(2 * M_PI * 220 * t) * (t < 0.5).to(at::kFloat)).unsqueeze(0);
  const at::Tensor noise = 0.05 * at::randn({1, 48000}, generator, at::kFloat);
  // -20 dB, with alternate frames ±swing/2 dB about it.
  const at::Tensor frame = at::floor(at::arange(48000, at::kFloat) / 960);
  const at::Tensor sign = 1 - 2 * at::remainder(frame, 2);
  const at::Tensor gain = at::pow(10.0, (-20 + sign * c.swingDb / 2) / 20).unsqueeze(0);
  const at::Tensor estimate = clean + gain * noise;
  EXPECT_NEAR(batchResidualSpread(estimate, clean, clean + noise).item<double>(), c.expectedDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResidualSpread,
                         testing::Values(ResidualCase{"steady", 0.0, 0.0}, ResidualCase{"swinging_6_dB", 6.0, 3.0}));

// The same steady noise taken down by 20 dB, by 60 (counted as the goal's
// 40) and not at all; a clean row has no frames the noise rules.
TEST(NoiseFloorReduction, IsTheMeanReductionOverTheNoisyFramesToTheGoal) {
  at::Generator generator = at::detail::createCPUGenerator(12);
  const at::Tensor t = at::arange(48000, at::kFloat) / 48000;
  const at::Tensor clean = (at::sin(2 * M_PI * 220 * t) * (t < 0.5).to(at::kFloat)).unsqueeze(0);
  const at::Tensor noise = 0.05 * at::randn({1, 48000}, generator, at::kFloat);
  const auto reduction = [&](double gainDb) {
    return batchNoiseFloorReduction(clean + std::pow(10.0, gainDb / 20) * noise, clean, clean + noise).item<double>();
  };
  EXPECT_NEAR(reduction(-20), -20.0, 0.05);
  EXPECT_NEAR(reduction(-60), -kNoiseFloorGoalDb, 0.05);
  EXPECT_NEAR(reduction(0), 0.0, 0.05);
  EXPECT_EQ(batchNoiseFloorReduction(0.5 * clean, clean, clean).item<double>(), 0.0);
}

TEST(ResidualSpreadTerm, IsZeroWithoutNoiseAndGivesAFiniteGradient) {
  const at::Tensor clean = speechLike(10);
  EXPECT_EQ(batchResidualSpread(0.5 * clean, clean, clean).item<double>(), 0.0);
  at::Generator generator = at::detail::createCPUGenerator(11);
  const at::Tensor noisy = clean + 0.3 * at::randn(clean.sizes(), generator, at::kFloat);
  const at::Tensor estimate = (0.5 * noisy + 0.5 * clean).detach().requires_grad_(true);
  batchResidualSpread(estimate * at::linspace(0.2, 1.0, 48000).unsqueeze(0), clean, noisy).backward();
  EXPECT_TRUE(at::isfinite(estimate.grad()).all().item<bool>());
}

}  // namespace
