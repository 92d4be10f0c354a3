/*
 * Checks convolve and reverberate against sums worked out sample by sample in the test itself.
 * Noise serves as the speech, and impulse responses with just three taps serve as rooms, so an
 * expected output is a short sum of scaled, delayed copies of the input. Speech and target must
 * both come back as long as the input and with the direct sound's delay removed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "corpus/Room.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;

// Tap positions must lie below length. A position given twice keeps the last value.
std::vector<float> impulseWith(std::size_t length, std::vector<std::pair<std::size_t, float>> taps) {
  std::vector<float> impulse(length, 0.0f);
  for (auto [at, value] : taps) impulse[at] = value;
  return impulse;
}

TEST(RoomTest, ConvolutionMatchesTheDirectSum) {
  const std::vector<float> signal = tinycorpus::whiteNoise(300, 3, 0.5);
  const std::vector<float> kernel = tinycorpus::whiteNoise(70, 4, 0.5);
  // The full sum has 300 + 70 - 1 = 369 samples. Asking for 375 holds the 6 past its end to zero
  // as well.
  const std::vector<float> full = convolve(signal, kernel, 0, signal.size() + kernel.size() + 5);
  for (std::size_t n = 0; n < full.size(); ++n) {
    double expected = 0;
    for (std::size_t k = 0; k < kernel.size(); ++k)
      if (n >= k && n - k < signal.size()) expected += static_cast<double>(kernel[k]) * signal[n - k];
    ASSERT_NEAR(full[n], expected, 1e-5) << "at " << n;
  }
}

// A direct sound after a delay, one early reflection and one late one.
struct RoomCase {
  const char* name;
  // earlyAfter and lateAfter count from the direct sound, not from the start of the response.
  std::size_t directAt, earlyAfter, lateAfter;
  float direct, early, late;
};

class ReverberateTest : public testing::TestWithParam<RoomCase> {};

TEST_P(ReverberateTest, TargetIsTheDirectSoundAndEarlyReflectionsAlignedWithTheInput) {
  const RoomCase c = GetParam();
  const std::vector<float> speech = tinycorpus::whiteNoise(second / 2, 9, 0.3);
  const std::vector<float> impulse = impulseWith(
      c.directAt + c.lateAfter + 1,
      {{c.directAt, c.direct}, {c.directAt + c.earlyAfter, c.early}, {c.directAt + c.lateAfter, c.late}});
  const ReverberantSpeech room = reverberate(speech, impulse);
  ASSERT_EQ(room.speech.size(), speech.size());
  ASSERT_EQ(room.target.size(), speech.size());
  for (std::size_t n = c.lateAfter; n < speech.size(); n += 997) {
    // directAt appears in neither sum, which is what pins the alignment. In the near case at n =
    // 9600 the target is speech[9600] + 0.5 * speech[9120], and the reverberant speech adds 0.3 *
    // speech[0].
    const double target = c.direct * speech[n] + c.early * speech[n - c.earlyAfter];
    EXPECT_NEAR(room.target[n], target, 1e-5) << c.name << " target at " << n;
    EXPECT_NEAR(room.speech[n], target + c.late * speech[n - c.lateAfter], 1e-5) << c.name << " speech at " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReverberateTest,
    testing::Values(RoomCase{"near", 0, 480, 9600, 1.0f, 0.5f, 0.3f},       // 10 ms early, 200 ms late
                    RoomCase{"far", 1440, 2000, 24000, 0.6f, -0.4f, 0.5f},  // 30 ms away, 42 ms early, 0.5 s late
                    RoomCase{"inverted", 100, 10, 4800, -1.0f, 0.2f, 0.1f}),
    [](const testing::TestParamInfo<RoomCase>& param) { return std::string(param.param.name); });

TEST(ReverberateTest, AnEmptyOrSilentResponseIsRefused) {
  const std::vector<float> speech(100, 0.1f);
  // Neither response holds a direct sound to align with.
  EXPECT_THROW(reverberate(speech, {}), std::invalid_argument);
  EXPECT_THROW(reverberate(speech, std::vector<float>(50, 0.0f)), std::invalid_argument);
}

}  // namespace
