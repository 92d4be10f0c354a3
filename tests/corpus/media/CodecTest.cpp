/*
 * Runs a synthetic one-second voice through each codec that lossyCodecs() lists and compares what
 * comes back with what went in: length, delay, level and the band that survives. The cases start
 * the ffmpeg binary at the fixed path below, so they need it there. A last case passes bad codec
 * descriptions and checks which exception type each one raises.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus/Codec.h"
#include "corpus/Measures.h"
#include "corpus/Mixing.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;
const std::string ffmpeg = "/usr/bin/ffmpeg";

// A voiced sound: harmonics of 140 Hz falling off with frequency, and breath
// noise across the whole band.
std::vector<float> voiced() {
  std::vector<float> signal = tinycorpus::whiteNoise(second, 31, 0.02);
  // The harmonics run to k = 142, which is 19880 Hz. Adding k to the phase staggers them, so they
  // do not all start together.
  for (int k = 1; k * 140 < 20000; ++k)
    for (std::size_t n = 0; n < second; ++n)
      signal[n] += static_cast<float>(0.15 / k * std::sin(2 * M_PI * 140 * k * static_cast<double>(n) / 48000 + k));
  return signal;
}

class CodecTest : public testing::TestWithParam<LossyCodec> {};

TEST_P(CodecTest, TheDecodedInputIsInStepAtItsLevelAndInsideTheCodecsBand) {
  const LossyCodec& codec = GetParam();
  const std::vector<float> input = voiced();
  const std::vector<float> output = throughLossyCodec(input, codec, ffmpeg);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_EQ(tinycorpus::bestLag(output, input, 2000), 0);
  EXPECT_NEAR(rmsDb(output), rmsDb(input), 1.0);
  // The input must hold energy above the cutoff first, or the check on the output would pass
  // without the codec removing anything.
  EXPECT_GT(energyShareAbove(input.data(), input.size(), codec.cutoffHz + 500), 1e-3);
  EXPECT_LT(energyShareAbove(output.data(), output.size(), codec.cutoffHz + 500), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Every, CodecTest, testing::ValuesIn(lossyCodecs()),
                         [](const testing::TestParamInfo<LossyCodec>& param) {
                           // Name and bitrate together keep the test names distinct when one codec
                           // is listed at several bitrates.
                           return param.param.name + std::to_string(param.param.bitrateKbps);
                         });

TEST(CodecTest, AFailingRunNamesFfmpegsComplaint) {
  const std::vector<float> input(4800, 0.1f);
  EXPECT_THROW(throughLossyCodec(input, {"vinyl", 64, 16000}, ffmpeg), std::invalid_argument);
  try {
    throughLossyCodec(input, {"mp3", -5, 16000}, ffmpeg);
    ADD_FAILURE() << "a negative bitrate was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ffmpeg failed"), std::string::npos) << e.what();
  }
}

}  // namespace
