// The shipped model through the engine's `process` on a steady noise: what it
// leaves of the noise must not swing at the rate the chunks meet. The network
// leaves more of a steady noise near the ends of its chunks than in their
// middles, the same in every chunk; joined every 45000 samples, that pattern
// stood 14 dB above the neighbouring rates on a mains hum.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "corpus/AudioClip.h"
#include "corpus/Random.h"
#include "evaluation/ChunkRateSwing.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

constexpr std::int64_t kChunk = 60000, kHop = 45000;

std::string shippedModel() { return std::string(QUIETLARK_TEST_SOURCE_DIR) + "/../models/default.safetensors"; }

void writeFloatWav(const std::string& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = corpusSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path;
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// Mains hum at -30 dBFS: 50 Hz and seven harmonics over a faint hiss, 24 s.
std::vector<float> hum() {
  const std::size_t n = 24 * corpusSampleRate;
  Random random(7);
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.05 * random.uniform(-1.7, 1.7);
    for (int k = 0; k < 8; ++k) {
      sum += std::pow(0.6, k) * std::sin(2 * std::acos(-1.0) * 50.0 * (k + 1) * double(i) / corpusSampleRate + k);
    }
    samples[i] = static_cast<float>(0.0316 * sum / 0.9);
  }
  return samples;
}

TEST(ShippedModelChunkRate, TheNoiseLeftOfASteadyHumDoesNotSwingAtTheChunkRate) {
  TempDir dir;
  const std::vector<float> input = hum();
  writeFloatWav(dir.file("hum.wav"), input);
  const auto result = testsupport::runCommand({testsupport::enginePath(), "process", "--input", dir.file("hum.wav"),
                                               "--work-dir", dir.file("work"), "--weights", shippedModel(),
                                               "--export", "none"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string after = dir.file("work") + "/after.wav";
  const std::vector<float> output = readClip(after, 0, clipLength(after));

  const ChunkRateSwing in = chunkRateSwing(input, kHop, kChunk);
  const ChunkRateSwing out = chunkRateSwing(output, kHop, kChunk);
  ASSERT_GT(in.meanDb - out.meanDb, 20) << "the hum should be taken away";
  // Before the level was evened within each chunk: +10.4 dB, folded 2.7 dB.
  EXPECT_LT(out.swingDb, 3.0) << "folded over the hop: " << out.foldedRangeDb << " dB";
  EXPECT_LT(out.foldedRangeDb, 1.0);
}

}  // namespace
