#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/ResidualLevel.h"

namespace {

constexpr std::size_t kChunk = 60000, kFrame = 960;

// A steady noise-like input: a sum of tones whose phases never line up.
std::vector<float> steadyNoise(std::size_t n, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (int k = 1; k <= 12; ++k) sum += std::sin(0.0131 * k * k * double(i) + k);
    x[i] = static_cast<float>(amplitude * sum / 3);
  }
  return x;
}

// The chunk's result as the network gives it on a steady noise: the input
// scaled down, less near the ends, over the tenths of a second the network's
// own pattern spans.
std::vector<float> edgeLoudResult(const std::vector<float>& input, double middleDb, double edgeDb) {
  std::vector<float> y(input.size());
  const double edge = 7200;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double fromEdge = std::min(double(i), double(input.size() - 1 - i));
    const double db = middleDb + (edgeDb - middleDb) * std::exp(-fromEdge / edge);
    y[i] = static_cast<float>(input[i] * std::pow(10.0, db / 20));
  }
  return y;
}

double frameDb(const std::vector<float>& x, std::size_t frame) {
  double energy = 0;
  for (std::size_t i = frame * kFrame; i < (frame + 1) * kFrame; ++i) energy += double(x[i]) * x[i];
  return 10 * std::log10(energy / kFrame);
}

TEST(ResidualLevel, ASteadyNoiseLeftLouderAtTheChunksEdgesComesOutLevel) {
  const std::vector<float> input = steadyNoise(kChunk, 0.05);
  // 4 dB more at the edges, within 0.75 dB after.
  std::vector<float> output = edgeLoudResult(input, -25, -21);
  evenResidualLevel(input.data(), output);
  const double middle = frameDb(output, 31) - frameDb(input, 31);
  for (std::size_t t = 1; t + 1 < kChunk / kFrame; ++t) {
    EXPECT_NEAR(frameDb(output, t) - frameDb(input, t), middle, 0.75) << "frame " << t;
  }
}

TEST(ResidualLevel, AVoiceAboveTheFloorKeepsItsLevel) {
  std::vector<float> input = steadyNoise(kChunk, 0.01);
  // A burst 30 dB above the noise, in the chunk's first tenth of a second.
  for (std::size_t i = 960; i < 4800; ++i) input[i] += static_cast<float>(0.5 * std::sin(0.07 * double(i)));
  std::vector<float> output = input;
  for (std::size_t i = 0; i < kChunk; ++i) output[i] *= i < 5760 ? 1.0f : 0.1f;  // the noise taken away after it
  const std::vector<float> before = output;
  evenResidualLevel(input.data(), output);
  for (std::size_t t = 2; t < 4; ++t) EXPECT_NEAR(frameDb(output, t), frameDb(before, t), 0.1) << "frame " << t;
}

TEST(ResidualLevel, AVoiceAsLoudAsTheNoiseThatTheNetworkKeptKeepsItsLevel) {
  // At 0 dB a voice's frames are no louder than the noise's; the network
  // keeps them and takes the noise away around them.
  const std::vector<float> input = steadyNoise(kChunk, 0.05);
  std::vector<float> output = edgeLoudResult(input, -25, -21);
  for (std::size_t i = 20 * kFrame; i < 30 * kFrame; ++i) output[i] = input[i] * 0.7f;
  const std::vector<float> before = output;
  evenResidualLevel(input.data(), output);
  for (std::size_t t = 20; t < 30; ++t) EXPECT_NEAR(frameDb(output, t), frameDb(before, t), 0.05) << "frame " << t;
}

TEST(ResidualLevel, ResultsThatFollowTheirInputAreLeftAlone) {
  const struct {
    std::size_t samples;
    double gain;
  } cases[] = {{kChunk, 0.3}, {kChunk, 1.0}, {5 * kFrame, 0.2}};
  for (const auto& c : cases) {
    const std::vector<float> input = steadyNoise(c.samples, 0.05);
    std::vector<float> output(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = static_cast<float>(input[i] * c.gain);
    std::vector<float> expected = output;
    if (c.samples < 10 * kFrame) {
      // Too short to tell an edge from a middle: untouched, even when uneven.
      for (std::size_t i = 0; i < kFrame; ++i) output[i] *= 3;
      expected = output;
    }
    evenResidualLevel(input.data(), output);
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(output[i], expected[i], 1e-5f * 3) << c.samples << " " << i;
  }
}

TEST(ResidualLevel, DigitalSilenceStaysSilent) {
  const std::vector<float> input(kChunk, 0.0f);
  std::vector<float> output(kChunk, 0.0f);
  evenResidualLevel(input.data(), output);
  for (float sample : output) ASSERT_EQ(sample, 0.0f);
}

}  // namespace
