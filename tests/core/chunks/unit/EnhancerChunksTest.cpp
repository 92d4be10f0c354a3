/*
 * Checks how a long signal is cut into overlapping chunks, passed chunk by chunk to a callback and
 * cross-faded back to its full length. The callbacks here are simple fakes: runRecorded passes
 * them to runChunked and gathers chunk starts, progress reports and cancellation queries in a
 * Recorder, which the tests compare with schedules worked out by hand. The fakes return constants
 * or plain transforms, so a wrong weight or a misplaced chunk shows in the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/chunks/ChunkedRun.h"
#include "core/chunks/CoreError.h"

namespace {

// The length is 1.25 s at 48000 samples a second, 60000; the hop is 0.75 of that length, 45000, so
// regular neighbours share 15000 samples. The tables below are worked out from these numbers.
const ChunkLayout kEngineLayout = chunkLayout(1.25, 0.75, 48000);

// Records what the chunked run asked of its callbacks.
struct Recorder {
  std::vector<std::int64_t> starts;
  // Pairs of chunks done and chunks in total, in the order they were reported.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  int cancellationQueries = 0;
};

// A chunk function that notes where each chunk starts in `base` and answers
// with `transform` applied to every sample.
template <typename Transform>
ChunkFunction recordingChunk(const std::vector<float>& base, Recorder& recorder,
                             Transform transform) {
  // Both `base` and `recorder` are held by reference, so they must outlive the returned function.
  return [&base, &recorder, transform](const float* samples, std::size_t count) {
    // The subtraction is meaningful only while `samples` points into `base`, so pass the same
    // vector here and to runRecorded.
    recorder.starts.push_back(samples - base.data());
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = transform(samples[i]);
    return out;
  };
}

// Exceptions from the run pass through, and what was recorded before the throw stays in `recorder`
// for the test to inspect. `cancel` is the answer to each query, from the first on.
std::vector<float> runRecorded(const std::vector<float>& samples, Recorder& recorder,
                               const ChunkFunction& enhance, bool cancel = false) {
  return runChunked(
      samples, kEngineLayout, enhance,
      [&](std::int64_t done, std::int64_t total) { recorder.progress.emplace_back(done, total); },
      [&] {
        ++recorder.cancellationQueries;
        return cancel;
      });
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
  return samples;
}

TEST(ChunkLayout, EngineSettingsGiveOneAndAQuarterSecondChunksWithAQuarterOverlap) {
  EXPECT_EQ(kEngineLayout.length, 60000);
  EXPECT_EQ(kEngineLayout.hop, 45000);
}

TEST(ChunkLayout, ZeroLengthOrHopIsRefused) {
  // 0.00001 s at 48000 is 0.48 of a sample, too short for a whole one. The next line gives a hop
  // of 0, with which chunk starts would never advance.
  EXPECT_THROW(chunkLayout(0.00001, 0.75, 48000), std::invalid_argument);
  EXPECT_THROW(chunkLayout(1.25, 0.0, 48000), std::invalid_argument);
}

TEST(ChunkCount, Table) {
  // Up to 60000 samples make one chunk; beyond that the count is 1 plus (n - 60000) / 45000
  // rounded up. So 105000 gives 1 + 1 = 2, 105001 gives 1 + 2 = 3 and 28800000 gives 1 + 639 =
  // 640. An empty input still counts as 1.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {1, 1},      {1000, 1},   {60000, 1},  {60001, 2},      {105000, 2},
      {105001, 3}, {150000, 3}, {150001, 4}, {28800000, 640}, {0, 1},
  };
  for (const auto& [n, expected] : cases) {
    EXPECT_EQ(chunkCount(n, kEngineLayout), expected) << "n = " << n;
  }
}

TEST(ChunkedRun, ChunkStartsAndProgressFollowTheSchedule) {
  struct Case {
    std::size_t n;
    std::vector<std::int64_t> starts;
  };
  // Starts go up by 45000, but the last chunk is pulled back to end exactly at n, so that it is
  // full length too: 200000 - 60000 = 140000 rather than 180000. At 195000 the regular start,
  // 135000, already fits.
  const std::vector<Case> cases = {
      {60001, {0, 1}},
      {105000, {0, 45000}},
      {105001, {0, 45000, 45001}},
      {195000, {0, 45000, 90000, 135000}},
      {200000, {0, 45000, 90000, 135000, 140000}},
  };
  for (const Case& c : cases) {
    const std::vector<float> samples = ramp(c.n);
    Recorder recorder;
    const auto out = runRecorded(samples, recorder,
                                 recordingChunk(samples, recorder, [](float x) { return x; }));
    const auto k = static_cast<std::int64_t>(c.starts.size());
    EXPECT_EQ(out.size(), c.n);
    EXPECT_EQ(recorder.starts, c.starts) << "n = " << c.n;
    ASSERT_EQ(chunkCount(static_cast<std::int64_t>(c.n), kEngineLayout), k);
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (std::int64_t i = 1; i <= k; ++i) expected.emplace_back(i, k);
    EXPECT_EQ(recorder.progress, expected) << "n = " << c.n;
    EXPECT_EQ(recorder.cancellationQueries, k);
  }
}

TEST(ChunkedRun, SingleChunkIsEnhancedWholeWithoutCrossFadeOrCancellationQuery) {
  // 60000 is the longest input that fits one chunk. Cancellation is requested throughout, so a
  // single query would end the run with an exception.
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{60000}}) {
    const std::vector<float> samples = ramp(n);
    Recorder recorder;
    // An answer that the cross-fade would change (it divides by weights that
    // are not 1 away from the window's middle) if it were applied.
    const auto out =
        runRecorded(samples, recorder,
                    recordingChunk(samples, recorder, [](float x) { return 3.0f * x + 0.25f; }),
                    /*cancel=*/true);
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 3.0f * samples[i] + 0.25f) << i;
    EXPECT_EQ(recorder.starts, std::vector<std::int64_t>{0});
    EXPECT_EQ(recorder.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
    EXPECT_EQ(recorder.cancellationQueries, 0);
  }
}

TEST(ChunkedRun, ConstantChunksKeepTheirLevelThroughTheCrossFade) {
  for (std::size_t n : {std::size_t{60001}, std::size_t{105001}, std::size_t{1000000}}) {
    // A weighted mean of equal values is that value whatever the weights, so only rounding may
    // move the result off -0.4. The input is zero, so any of it leaking into the output would show
    // as well.
    const std::vector<float> samples(n, 0.0f);
    Recorder recorder;
    const auto out = runRecorded(samples, recorder, [](const float*, std::size_t count) {
      return std::vector<float>(count, -0.4f);
    });
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_NEAR(out[i], -0.4f, 1e-6f) << "n = " << n << " at " << i;
  }
}

TEST(ChunkedRun, PositionsCoveredByOneChunkTakeThatChunksSample) {
  // Two chunks at 0 and 1: position 0 belongs to the first only, 60000 to the
  // second only; between them the result is a weighted mean of the two.
  const std::vector<float> samples = ramp(60001);
  Recorder recorder;
  const auto out = runRecorded(samples, recorder, [&](const float* chunk, std::size_t count) {
    // Only the first chunk begins at the start of the buffer, so its address tells the two apart.
    const float level = chunk == samples.data() ? 1.0f : 2.0f;
    return std::vector<float>(count, level);
  });
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[60000], 2.0f);
  for (std::size_t i = 1; i < 60000; ++i) {
    ASSERT_GE(out[i], 1.0f - 1e-6f);
    ASSERT_LE(out[i], 2.0f + 1e-6f);
  }
  // Where the second chunk's window peaks (its position 30000) the first
  // chunk's weight is nearly the same: the mean is close to 1.5.
  EXPECT_NEAR(out[30001], 1.5f, 1e-3f);
}

TEST(ChunkedRun, CancellationBeforeTheFirstChunkEnhancesNothing) {
  const std::vector<float> samples = ramp(200000);
  Recorder recorder;
  try {
    runRecorded(samples, recorder, recordingChunk(samples, recorder, [](float x) { return x; }),
                /*cancel=*/true);
    FAIL() << "the run was not cancelled";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::cancelled);
  }
  EXPECT_TRUE(recorder.starts.empty());
  EXPECT_TRUE(recorder.progress.empty());
  // The query comes before the chunk it guards, and the first yes ends the run.
  EXPECT_EQ(recorder.cancellationQueries, 1);
}

TEST(ChunkedRun, AChunkFailureEndsTheRunWithoutFurtherProgress) {
  const std::vector<float> samples = ramp(200000);
  Recorder recorder;
  int calls = 0;
  const ChunkFunction failing = [&](const float*, std::size_t count) {
    // 200000 samples make five chunks. The first succeeds and reports {1, 5}; the second throws
    // before its own report.
    if (++calls == 2) throw CoreError(CoreError::Kind::caught, "out of memory");
    return std::vector<float>(count, 0.0f);
  };
  EXPECT_THROW(runRecorded(samples, recorder, failing), CoreError);
  EXPECT_EQ(recorder.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5}}));
}

TEST(ChunkedRun, EmptyBufferGivesEmptyResultWithoutEnhancing) {
  Recorder recorder;
  const std::vector<float> samples;
  // chunkCount gives 1 for no samples, so the empty case has to be settled without relying on the
  // count.
  EXPECT_TRUE(
      runRecorded(samples, recorder, recordingChunk(samples, recorder, [](float x) { return x; }))
          .empty());
  EXPECT_TRUE(recorder.starts.empty());
}

TEST(CrossFadeWindow, PeriodicHannWithFloor) {
  const std::vector<float> window = crossFadeWindow(60000);
  ASSERT_EQ(window.size(), 60000u);
  // The Hann value at 0 is exactly 0. The floor keeps the weight sum above zero where a single
  // chunk's edge covers a position, as at the start of a track, where the join would otherwise
  // divide 0 by 0.
  EXPECT_EQ(window[0], 1e-7f);
  EXPECT_EQ(window[30000], 1.0f);
  // Periodic: symmetric about the middle with divisor 60000, not 59999.
  EXPECT_EQ(window[1], window[59999]);
  EXPECT_FLOAT_EQ(window[15000], 0.5f);
  // The point next to the edge lies above the floor and keeps its Hann value.
  const double second = 0.5 - 0.5 * std::cos(2.0 * std::acos(-1.0) / 60000.0);
  // The Hann value at 1 is sin²(π/60000), about 2.7e-9, so the larger of the two is the floor,
  // 1e-7. The curve itself passes the floor from position 7 on, where it is about 1.3e-7.
  EXPECT_EQ(window[1], static_cast<float>(second > 1e-7 ? second : 1e-7));
  for (float w : window) ASSERT_GE(w, 1e-7f);
}

}  // namespace
