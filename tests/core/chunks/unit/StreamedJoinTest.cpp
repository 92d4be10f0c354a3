// The chunked run joined as it goes, against the join over whole buffers
// that it replaced: the same samples, bit for bit, while it holds no more
// than a chunk of the join at a time and hands each part on only once no
// chunk still to come can reach it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/chunks/ChunkedRun.h"

namespace {

const ChunkLayout kEngineLayout = chunkLayout(1.25, 0.75, 48000);

// The join as a whole-buffer sum: every chunk weighted into accumulators as
// long as the track, divided at the end.
std::vector<float> wholeBufferJoin(const std::vector<float>& samples, const ChunkFunction& enhance) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t count = chunkCount(n, kEngineLayout);
  if (count == 1) return enhance(samples.data(), samples.size());
  const std::vector<float> window = crossFadeWindow(kEngineLayout.length);
  std::vector<float> acc(samples.size(), 0.0f);
  std::vector<float> wsum(samples.size(), 0.0f);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t start = chunkStart(i, count, n, kEngineLayout);
    const std::vector<float> chunk = enhance(samples.data() + start, window.size());
    for (std::size_t j = 0; j < window.size(); ++j) {
      acc[static_cast<std::size_t>(start) + j] += chunk[j] * window[j];
      wsum[static_cast<std::size_t>(start) + j] += window[j];
    }
  }
  for (std::size_t j = 0; j < acc.size(); ++j) acc[j] /= wsum[j];
  return acc;
}

// An answer that differs from chunk to chunk and along the chunk, so that
// every weight and every order of the sums shows in the result.
std::vector<float> unevenChunk(const float* samples, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::sin(samples[i] * 7.0f) + 0.001f * static_cast<float>(i % 977);
  }
  return out;
}

std::vector<float> noiseLike(std::size_t n) {
  std::vector<float> samples(n);
  std::uint32_t state = 12345;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  return samples;
}

struct StreamedRun {
  std::vector<float> joined;
  std::vector<std::int64_t> partEnds;    // where each part handed on ends
  std::vector<std::int64_t> doneBefore;  // chunks reported done when each part came
  std::vector<std::int64_t> chunkStarts;
  std::int64_t total = 0;
};

StreamedRun runStreamed(const std::vector<float>& samples) {
  StreamedRun run;
  std::vector<float> buffer;
  std::int64_t done = 0;
  runChunkedStream(
      static_cast<std::int64_t>(samples.size()), kEngineLayout,
      [&](std::int64_t start, std::size_t count) {
        // A buffer of its own each time, as a file reader would give.
        buffer.assign(samples.begin() + start, samples.begin() + start + static_cast<std::ptrdiff_t>(count));
        run.chunkStarts.push_back(start);
        return static_cast<const float*>(buffer.data());
      },
      unevenChunk,
      [&](const float* part, std::size_t count) {
        run.joined.insert(run.joined.end(), part, part + count);
        run.partEnds.push_back(static_cast<std::int64_t>(run.joined.size()));
        run.doneBefore.push_back(done);
      },
      [&](std::int64_t finished, std::int64_t total) {
        done = finished;
        run.total = total;
      },
      [] { return false; });
  return run;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(StreamedJoin, EqualsTheWholeBufferJoinBitForBit) {
  // One chunk, a last chunk overlapping its predecessor by almost all of it,
  // one by exactly the hop's overlap, and a long track.
  for (std::size_t n : {std::size_t{1000}, std::size_t{60000}, std::size_t{60001}, std::size_t{105001},
                        std::size_t{195000}, std::size_t{1000003}}) {
    const std::vector<float> samples = noiseLike(n);
    const StreamedRun run = runStreamed(samples);
    EXPECT_TRUE(sameBits(run.joined, wholeBufferJoin(samples, unevenChunk))) << "n = " << n;
  }
}

TEST(StreamedJoin, HandsOnEachPartAfterItsChunkOnceNoLaterChunkReachesIt) {
  const std::size_t n = 1000003;
  const StreamedRun run = runStreamed(noiseLike(n));
  ASSERT_EQ(run.partEnds.size(), static_cast<std::size_t>(run.total));
  for (std::size_t i = 0; i < run.partEnds.size(); ++i) {
    // Part i follows the progress report of chunk i and ends where the next
    // chunk starts (the last at the end of the track).
    EXPECT_EQ(run.doneBefore[i], static_cast<std::int64_t>(i) + 1);
    const std::int64_t end = i + 1 < run.chunkStarts.size() ? run.chunkStarts[i + 1] : static_cast<std::int64_t>(n);
    EXPECT_EQ(run.partEnds[i], end) << "part " << i;
  }
}

TEST(StreamedJoin, ASingleChunkIsHandedOnWholeAfterItsProgress) {
  const StreamedRun run = runStreamed(noiseLike(59999));
  EXPECT_EQ(run.partEnds, std::vector<std::int64_t>{59999});
  EXPECT_EQ(run.doneBefore, std::vector<std::int64_t>{1});
  EXPECT_EQ(run.chunkStarts, std::vector<std::int64_t>{0});
}

}  // namespace
