/*
 * Checks the path from samples to network features and back: mirror padding, the windowed
 * transform, compression to log magnitude and phase, expansion and synthesis. Each stage is tested
 * alone against values worked out by hand or a direct sum, then the whole chain is run without a
 * network through throughFeatures. Spectra are flat arrays of doubles ordered by bin and then
 * frame, while features are float tensors of shape 1 × 961 × frames, which is why round trips
 * through features get wider tolerances than those through the spectrum alone.
 */
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "core/chunks/CoreError.h"
#include "core/frontend/STFT.h"

namespace {

constexpr std::size_t bins = STFT::binCount;

// The fixed seed repeats the same samples on every run, so a failure can be reproduced. Tests
// compare results with these samples and not with stored numbers.
std::vector<float> noise(std::size_t count, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = uniform(random);
  return samples;
}

// Each sample equals its own index, so a padded value tells directly which sample it was copied
// from. Floats hold these whole numbers exactly.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i);
  return samples;
}

// Analysis, compression, expansion and synthesis with no network between.
std::vector<double> throughFeatures(const std::vector<float>& samples) {
  const STFT& stft = STFT::shared();
  const Spectrum spectrum = stft.forward(samples.data(), samples.size());
  const auto [magnitude, phase] = stft.compressSpectrum(spectrum);
  return stft.inverse(stft.expandSpectrum(magnitude, phase, spectrum.frameCount));
}

// One frame of network estimates, every bin at `fill` except the listed ones.
at::Tensor frameOf(float fill, std::int64_t frames = 1) {
  return at::full({1, static_cast<std::int64_t>(bins), frames}, fill, at::kFloat);
}

TEST(StftTest, ConstantsAndWindowAreTheFortyMillisecondPeriodicHann) {
  EXPECT_EQ(STFT::frameLength, 1920);
  EXPECT_EQ(STFT::hop, 240);
  EXPECT_EQ(STFT::binCount, 961);
  const auto& window = STFT::shared().window();
  ASSERT_EQ(window.size(), 1920u);
  EXPECT_EQ(window[0], 0.0);
  EXPECT_DOUBLE_EQ(window[960], 1.0);
  // A quarter of the way round, 0.5 - 0.5·cos(π/2) = 0.5.
  EXPECT_DOUBLE_EQ(window[480], 0.5);
  EXPECT_DOUBLE_EQ(window[1], window[1919]);  // periodic: symmetric about N/2, not (N-1)/2
  // Both calls must give the same object: the tests keep references to it.
  EXPECT_EQ(&STFT::shared(), &STFT::shared());
}

// For a signal of `length` samples there are 1 + length / 240 frames, in whole-number division,
// and synthesis gives back 240 · (frames - 1) samples. So 1000 gives 5 frames and 960 samples, and
// 239 gives 1 frame and none.
struct LengthCase {
  std::size_t length;
  std::int64_t frames;
  std::size_t synthesised;
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// LengthCase. It names the failing case instead of dumping its bytes.
void PrintTo(const LengthCase& c, std::ostream* out) { *out << "L = " << c.length; }

class StftLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StftLengthTest, FrameCountAndSynthesisLengthFollowTheHop) {
  const auto& [length, frames, synthesised] = GetParam();
  const std::vector<float> samples = noise(length, 7);
  const STFT& stft = STFT::shared();
  const Spectrum spectrum = stft.forward(samples.data(), samples.size());
  EXPECT_EQ(spectrum.frameCount, frames);
  EXPECT_EQ(spectrum.real.size(), bins * static_cast<std::size_t>(frames));
  EXPECT_EQ(spectrum.imag.size(), bins * static_cast<std::size_t>(frames));
  const auto [magnitude, phase] = stft.compressSpectrum(spectrum);
  EXPECT_EQ(magnitude.sizes(), (at::IntArrayRef{1, 961, frames}));
  EXPECT_EQ(phase.sizes(), (at::IntArrayRef{1, 961, frames}));
  EXPECT_EQ(magnitude.scalar_type(), at::kFloat);
  // Synthesis starts from the spectrum in doubles, not from the float features above, which is
  // what allows a tolerance of 1e-12.
  const std::vector<double> restored = stft.inverse(spectrum);
  ASSERT_EQ(restored.size(), synthesised);
  // Without any processing between, synthesis gives the analysed samples back.
  for (std::size_t i = 0; i < restored.size(); ++i) ASSERT_NEAR(restored[i], samples[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, StftLengthTest,
                         ::testing::Values(LengthCase{60000, 251, 60000}, LengthCase{1000, 5, 960},
                                           LengthCase{239, 1, 0}, LengthCase{1, 1, 0}, LengthCase{500, 3, 480},
                                           LengthCase{240, 2, 240}, LengthCase{0, 1, 0}));

// Padding is half a frame, 960 samples, on each side. The reflection turns about the edge sample
// without repeating it: the position before x[0] holds x[1], and the one after x[2999] holds
// x[2998].
TEST(StftTest, MirrorSkipsTheEdgeSampleOfALongSignal) {
  const std::vector<float> x = ramp(3000);
  const std::vector<double> padded = mirrorPadded(x.data(), x.size());
  ASSERT_EQ(padded.size(), 3000u + 1920u);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(padded[960 + i], x[i]);
  for (std::size_t j = 1; j <= 960; ++j) {
    ASSERT_EQ(padded[960 - j], x[j]) << j;
    ASSERT_EQ(padded[960 + 2999 + j], x[2999 - j]) << j;
  }
  EXPECT_EQ(padded[959], x[1]);
  EXPECT_EQ(padded[960 + 3000], x[2998]);
}

TEST(StftTest, MirrorOfAShortSignalIsClampedToItsNearestEnd) {
  const std::vector<float> x = ramp(500);
  const std::vector<double> padded = mirrorPadded(x.data(), x.size());
  ASSERT_EQ(padded.size(), 2420u);
  // A reflection of 960 needs more samples than the 500 here. On the left, position p wants x[960
  // - p], and from p = 461 down that index is 499 or more, so it stays at the last sample. The
  // right side mirrors this and stays at x[0] for the final 462 positions.
  for (std::size_t p = 0; p <= 461; ++p) ASSERT_EQ(padded[p], 499.0) << p;
  EXPECT_EQ(padded[462], 498.0);  // j = 498 reflects normally
  for (std::size_t p = padded.size() - 462; p < padded.size(); ++p) ASSERT_EQ(padded[p], 0.0) << p;
  EXPECT_EQ(padded[padded.size() - 463], 1.0);
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(padded[960 + i], x[i]);
}

TEST(StftTest, OneSampleFillsEveryPaddedPosition) {
  const float x = 0.25f;
  const std::vector<double> padded = mirrorPadded(&x, 1);
  ASSERT_EQ(padded.size(), 1921u);
  for (double value : padded) ASSERT_EQ(value, 0.25);
}

// X[k] = Σ x[m]·w[m]·e^(−2πi·k·m/N), computed term by term.
std::complex<double> directBin(const std::vector<double>& padded, std::size_t start, std::size_t k) {
  const auto& window = STFT::shared().window();
  const std::size_t n = STFT::frameLength;
  std::complex<double> sum = 0.0;
  for (std::size_t m = 0; m < n; ++m) {
    // The exponential repeats every n steps, so reducing k·m modulo n leaves the term unchanged
    // and keeps the angle within one turn, where the rounding error is smaller.
    const double angle = -2.0 * M_PI * static_cast<double>((k * m) % n) / static_cast<double>(n);
    sum += padded[start + m] * window[m] * std::polar(1.0, angle);
  }
  return sum;
}

TEST(StftTest, ForwardMatchesADirectUnscaledDft) {
  const std::vector<float> x = noise(2000, 11);
  const Spectrum spectrum = STFT::shared().forward(x.data(), x.size());
  const std::vector<double> padded = mirrorPadded(x.data(), x.size());
  const auto frames = static_cast<std::size_t>(spectrum.frameCount);
  // 2000 samples give 9 frames. Frame 0 begins in the left mirror, frame 4 covers padded positions
  // 960 to 2879, which are all signal, and frame 8 runs into the right mirror.
  for (std::size_t t : {std::size_t{0}, std::size_t{4}, frames - 1}) {
    for (std::size_t k = 0; k < bins; ++k) {
      const std::complex<double> expected = directBin(padded, t * STFT::hop, k);
      ASSERT_NEAR(spectrum.real[k * frames + t], expected.real(), 1e-9) << "frame " << t << " bin " << k;
      ASSERT_NEAR(spectrum.imag[k * frames + t], expected.imag(), 1e-9) << "frame " << t << " bin " << k;
    }
  }
}

TEST(StftTest, SilenceHasZeroMagnitudeAndPhase) {
  const std::vector<float> silence(5000, 0.0f);
  const STFT& stft = STFT::shared();
  const auto [magnitude, phase] = stft.compressSpectrum(stft.forward(silence.data(), silence.size()));
  EXPECT_EQ(magnitude.abs().max().item<float>(), 0.0f);
  EXPECT_EQ(phase.abs().max().item<float>(), 0.0f);
}

TEST(StftTest, CompressionIsLogMagnitudeAndPhaseOfEachBin) {
  // With a single frame, the flat index is the bin number itself.
  Spectrum spectrum{std::vector<double>(bins, 0.0), std::vector<double>(bins, 0.0), 1};
  spectrum.real[3] = 3.0;
  spectrum.imag[3] = 4.0;
  spectrum.real[7] = -1.0;
  const auto [magnitude, phase] = STFT::shared().compressSpectrum(spectrum);
  // The logarithm is taken of 1 plus the magnitude: |3 + 4i| = 5 gives log(6). Silence therefore
  // maps to 0 and not to minus infinity.
  EXPECT_FLOAT_EQ(magnitude[0][3][0].item<float>(), static_cast<float>(std::log(6.0)));
  EXPECT_FLOAT_EQ(phase[0][3][0].item<float>(), static_cast<float>(std::atan2(4.0, 3.0)));
  EXPECT_FLOAT_EQ(magnitude[0][7][0].item<float>(), static_cast<float>(std::log(2.0)));
  EXPECT_FLOAT_EQ(phase[0][7][0].item<float>(), static_cast<float>(M_PI));
}

// Decoding undoes the logarithm as exp(estimate) - 1, so ln 2 gives 1. An estimate of -0.3 would
// give about -0.26, which is no magnitude, and becomes 0, as does NaN.
struct DecodeCase {
  float estimate;
  double magnitude;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "estimate " << c.estimate; }

class StftDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StftDecodeTest, MagnitudeEstimateDecodes) {
  const auto [estimate, expected] = GetParam();
  // The other bins decode to 3 - 1 = 2. They keep the frame from counting as mostly silent, which
  // would zero bin 6 as well.
  at::Tensor magnitude = frameOf(std::log(3.0f));
  magnitude[0][5][0] = estimate;
  const Spectrum spectrum = STFT::shared().expandSpectrum(magnitude, frameOf(0.0f), 1);
  EXPECT_NEAR(spectrum.real[5], expected, 1e-7);
  EXPECT_EQ(spectrum.imag[5], 0.0);
  // The tolerance above would let a tiny residue pass, while a silent bin has to be exactly zero.
  if (expected == 0.0) {
    EXPECT_EQ(spectrum.real[5], 0.0);
  }
  EXPECT_NEAR(spectrum.real[6], 2.0, 1e-6);  // the neighbours are untouched
}

INSTANTIATE_TEST_SUITE_P(Estimates, StftDecodeTest,
                         ::testing::Values(DecodeCase{-0.3f, 0.0}, DecodeCase{0.0f, 0.0},
                                           DecodeCase{std::numeric_limits<float>::quiet_NaN(), 0.0},
                                           DecodeCase{static_cast<float>(M_LN2), 1.0}));

TEST(StftTest, ExpansionAppliesThePhase) {
  at::Tensor phase = frameOf(0.0f);
  phase[0][9][0] = static_cast<float>(M_PI / 2);
  const Spectrum spectrum = STFT::shared().expandSpectrum(frameOf(static_cast<float>(M_LN2)), phase, 1);
  // The float nearest π/2 is off by about 4e-8, so the cosine is not quite zero.
  EXPECT_NEAR(spectrum.real[9], 0.0, 1e-7);
  EXPECT_NEAR(spectrum.imag[9], 1.0, 1e-7);
}

// Frame 0 has 480 silent bins, frame 1 has 481: only the second is silenced whole.
TEST(StftTest, FramesWithMoreThanHalfTheirBinsSilentAreSilenced) {
  // Bins left at ln 2 decode to 1. Half of 961 is 480.5, so 480 silent bins are still too few and
  // 481 are enough. The second frame uses -1 to show that negative estimates count as silent too.
  at::Tensor magnitude = frameOf(static_cast<float>(M_LN2), 2);
  magnitude.index_put_({0, at::indexing::Slice(0, 480), 0}, 0.0f);
  magnitude.index_put_({0, at::indexing::Slice(0, 481), 1}, -1.0f);
  const Spectrum spectrum = STFT::shared().expandSpectrum(magnitude, frameOf(0.0f, 2), 2);
  // With two frames, bin f of the first lies at f · 2 and that of the second right after it.
  for (std::size_t f = 0; f < bins; ++f) {
    ASSERT_NEAR(spectrum.real[f * 2], f < 480 ? 0.0 : 1.0, 1e-7) << f;
    ASSERT_EQ(spectrum.real[f * 2 + 1], 0.0) << f;
  }
}

TEST(StftTest, ExpansionConvertsOtherElementTypes) {
  const at::Tensor magnitude = frameOf(static_cast<float>(M_LN2)).to(at::kHalf);
  const Spectrum spectrum = STFT::shared().expandSpectrum(magnitude, frameOf(0.0f).to(at::kDouble), 1);
  // Half precision stores ln 2 to within about 2.4e-4, and the exponential doubles that error
  // there, hence the wide tolerance.
  EXPECT_NEAR(spectrum.real[100], 1.0, 1e-3);
}

TEST(StftTest, EstimatesOfTheWrongSizeAreRefused) {
  const STFT& stft = STFT::shared();
  // In turn: magnitude and phase disagree on the frames, both hold fewer than announced, and no
  // frames are announced at all. The last line gives synthesis 961 values per part where two
  // frames need 1922.
  EXPECT_THROW(stft.expandSpectrum(frameOf(1.0f, 2), frameOf(0.0f, 1), 2), CoreError);
  EXPECT_THROW(stft.expandSpectrum(frameOf(1.0f, 1), frameOf(0.0f, 1), 2), CoreError);
  EXPECT_THROW(stft.expandSpectrum(frameOf(1.0f, 1), frameOf(0.0f, 1), 0), CoreError);
  EXPECT_THROW(stft.inverse(Spectrum{std::vector<double>(bins), std::vector<double>(bins), 2}), CoreError);
}

TEST(StftTest, FeaturesRoundTripToTheSignalWithinFloatRounding) {
  for (std::size_t length : {std::size_t{60000}, std::size_t{1000}}) {
    const std::vector<float> x = noise(length, 3);
    const std::vector<double> y = throughFeatures(x);
    // Whole-number division drops the incomplete last hop: 1000 / 240 · 240 = 960.
    ASSERT_EQ(y.size(), length / 240 * 240);
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
    EXPECT_LT(worst, 2e-5) << length;
  }
}

// Digital silence decodes to exact zeros, so its frames fall under the
// mostly-empty rule and come back silent; the speech around them survives.
TEST(StftTest, DigitalSilenceStaysSilentThroughTheFeatures) {
  std::vector<float> x = noise(24000, 5);
  std::fill(x.begin(), x.begin() + 12000, 0.0f);
  const std::vector<double> y = throughFeatures(x);
  // Frames centred every 240 samples reach 960 to each side. Those touching samples below 10000
  // end before 12000 and see only zeros, and those touching samples from 14000 on begin after
  // 12000 and see only noise. The stretch between is left unchecked because frames there may mix
  // the two.
  for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(y[i], 0.0) << i;
  for (std::size_t i = 14000; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i], 2e-5) << i;
}

}  // namespace
