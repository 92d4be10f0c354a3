#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frontend/STFT.h"
#include "core/frontend/SilentFrames.h"

namespace {

// An estimate the network might give: something in every bin of every frame.
Spectrum floorEverywhere(std::int64_t frames) {
  const std::size_t count = STFT::binCount * static_cast<std::size_t>(frames);
  return {std::vector<double>(count, 0.01), std::vector<double>(count, -0.02), frames};
}

// Frames of digital silence, or of sound far below any noise floor, lose
// the estimate; a frame with any sound in it keeps it bit for bit, so a
// recording without silent stretches is enhanced exactly as before.
TEST(SilentFrames, OnlyFramesWithoutSoundAreSilenced) {
  const std::size_t length = 48000 / 4;
  struct Case {
    const char* name;
    float level;        // of a tone in the middle half of the input
    bool middleSilent;  // whether the frames there count as silent
  };
  for (const Case& c : {Case{"digital_silence", 0.0f, true}, Case{"minus_150_dbfs", 3e-8f, true},
                        Case{"minus_80_dbfs", 1e-4f, false}, Case{"speech_level", 0.1f, false}}) {
    std::vector<float> samples(length, 0.0f);
    for (std::size_t i = length / 4; i < 3 * length / 4; ++i) {
      samples[i] = c.level * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    }
    const Spectrum input = STFT::shared().forward(samples.data(), samples.size());
    Spectrum estimate = floorEverywhere(input.frameCount);
    const Spectrum untouched = estimate;
    silenceWhereInputIsSilent(input, estimate);

    const auto frames = static_cast<std::size_t>(input.frameCount);
    const std::size_t middle = frames / 2;
    const std::size_t edge = 0;  // the first frame sees only silence
    for (std::size_t f = 0; f < STFT::binCount; ++f) {
      const std::size_t atEdge = f * frames + edge;
      EXPECT_EQ(estimate.real[atEdge], 0.0) << c.name;
      EXPECT_EQ(estimate.imag[atEdge], 0.0) << c.name;
      const std::size_t inMiddle = f * frames + middle;
      EXPECT_EQ(estimate.real[inMiddle], c.middleSilent ? 0.0 : untouched.real[inMiddle]) << c.name << " bin " << f;
      EXPECT_EQ(estimate.imag[inMiddle], c.middleSilent ? 0.0 : untouched.imag[inMiddle]) << c.name << " bin " << f;
    }
  }
}

}  // namespace
