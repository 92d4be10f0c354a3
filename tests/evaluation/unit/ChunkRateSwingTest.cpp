#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "corpus/Random.h"
#include "evaluation/ChunkRateSwing.h"

namespace {

constexpr std::int64_t kChunk = 60000, kHop = 45000;
constexpr std::size_t kSamples = 40 * 48000;
constexpr double kChunkRate = 48000.0 / kHop;

// White noise whose level swings by `ownDb` at `ownHz`, a cycle the noise
// carries (started `startSamples` into it), and by `gridDb` at the chunk
// rate, in step with the grid of chunks whatever the noise's start.
std::vector<float> swingingNoise(double ownDb, double ownHz, std::int64_t startSamples, double gridDb) {
  const double twoPi = 2 * std::acos(-1.0);
  Random random(5 + static_cast<std::uint64_t>(startSamples));
  std::vector<float> samples(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double noiseSeconds = double(static_cast<std::int64_t>(i) + startSamples) / 48000;
    const double gridSeconds = double(i) / 48000;
    const double db = ownDb * std::sin(twoPi * ownHz * noiseSeconds) + gridDb * std::sin(twoPi * kChunkRate * gridSeconds);
    samples[i] = static_cast<float>(0.03 * random.uniform(-1, 1) * std::pow(10.0, db / 20));
  }
  return samples;
}

// Four runs, the noise's start moved a quarter of a hop each time.
std::vector<std::vector<float>> runsOf(double ownDb, double ownHz, double gridDb) {
  std::vector<std::vector<float>> runs;
  for (std::int64_t k = 0; k < 4; ++k) runs.push_back(swingingNoise(ownDb, ownHz, k * kHop / 4, gridDb));
  return runs;
}

// A machine's cycle 0.006 Hz from the chunk rate, which one run cannot tell
// from the chunks' own line.
TEST(GridLockedSwing, KeepsTheChunksLineAndCancelsTheNoisesOwn) {
  const double ownHz = 1.061;
  const std::vector<std::vector<float>> grid = runsOf(0, ownHz, 1), own = runsOf(1, ownHz, 0), both = runsOf(1, ownHz, 1);
  const double gridLine = chunkRateSwing(grid[0], kHop, kChunk).swingDb;
  ASSERT_GT(gridLine, 15);
  EXPECT_NEAR(gridLockedSwingDb(grid, kHop, kChunk), gridLine, 1.5);

  EXPECT_GT(chunkRateSwing(own[0], kHop, kChunk).swingDb, 15) << "one run sees the noise's cycle as a line";
  EXPECT_LT(gridLockedSwingDb(own, kHop, kChunk), 3);

  EXPECT_NEAR(gridLockedSwingDb(both, kHop, kChunk), gridLine, 2);
}

// The runs' random parts cancel too, so where nothing is periodic the part
// reads below the single run's 0 dB.
TEST(GridLockedSwing, NoLineReadsBelowTheNeighbours) {
  EXPECT_LT(gridLockedSwingDb(runsOf(0, 1.061, 0), kHop, kChunk), 0);
}

TEST(GridLockedSwing, NeedsTwoRuns) {
  EXPECT_THROW(gridLockedSwingDb({swingingNoise(0, 1, 0, 0)}, kHop, kChunk), std::invalid_argument);
}

}  // namespace
