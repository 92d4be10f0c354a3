// The trainer's front end is the engine's: the same features from the same
// samples, and the same samples from the same estimates, silenced frames included.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include "core/frontend/STFT.h"
#include "train/TrainingStft.h"

namespace {

constexpr int64_t kLength = 24000;  // a whole number of hops: both give back every sample

at::Tensor noiseWave(uint64_t seed) {
  at::Generator generator = at::detail::createCPUGenerator(seed);
  return at::randn({1, kLength}, generator, at::kFloat) * 0.1;
}

std::vector<float> samplesOf(const at::Tensor& wave) {
  const at::Tensor flat = wave.reshape({-1}).contiguous();
  return {flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel()};
}

double largestDifference(const at::Tensor& a, const at::Tensor& b) { return (a - b).abs().max().item<double>(); }

TEST(TrainingStftTest, FeaturesAreTheEngines) {
  const at::Tensor wave = noiseWave(1);
  const std::vector<float> samples = samplesOf(wave);
  const STFT& stft = STFT::shared();
  const auto [magnitude, phase] = stft.compressSpectrum(stft.forward(samples.data(), samples.size()));
  const CompressedSpectrum trained = compress(analyse(wave));
  EXPECT_LE(largestDifference(trained.magnitude, magnitude), 1e-4);
  const at::Tensor phaseError = at::remainder(trained.phase - phase + M_PI, 2 * M_PI) - M_PI;
  EXPECT_LE((phaseError.abs() * magnitude).max().item<double>(), 1e-3);
}

// Estimates with negative bins, a frame with 481 bins at zero or below (the
// engine silences it) and one with 480 (it keeps the rest).
TEST(TrainingStftTest, SynthesisIsTheEngines) {
  const CompressedSpectrum estimate = compress(analyse(noiseWave(2)));
  at::Tensor magnitude = estimate.magnitude.clone();
  magnitude.select(2, 10).slice(1, 0, 200).fill_(-0.3);
  magnitude.select(2, 20).slice(1, 0, 481).zero_();
  magnitude.select(2, 30).slice(1, 100, 580).fill_(-1);
  const int64_t frames = magnitude.size(2);
  const STFT& stft = STFT::shared();
  const std::vector<double> engine = stft.inverse(stft.expandSpectrum(magnitude, estimate.phase, frames));
  const at::Tensor trained = synthesise(magnitude, estimate.phase, kLength);
  ASSERT_EQ(static_cast<size_t>(trained.numel()), engine.size());
  const at::Tensor expected = at::tensor(engine, at::kDouble).to(at::kFloat).unsqueeze(0);
  EXPECT_LE(largestDifference(trained, expected), 1e-5);
  EXPECT_EQ(audibleFrames(magnitude).sum().item<int64_t>(), frames - 1);
}

}  // namespace
