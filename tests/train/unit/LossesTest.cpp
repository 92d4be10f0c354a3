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

}  // namespace
