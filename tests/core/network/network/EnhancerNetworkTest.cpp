/*
 * Runs the enhancer on synthetic samples through a small generated network, one chunk at a time
 * and as a whole run. The tests fix the output's length, its tail fill and the progress reports,
 * and compare a one-chunk run with the chunk's own result. For the failure test the enhancer's
 * evaluation closure is replaced by one that counts calls and throws at a chosen one.
 */
#include <ATen/Parallel.h>
#include <c10/util/Exception.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/chunks/CoreError.h"
#include "core/Enhancer.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/WeightsGenerator.h"

namespace {

// A network this small gains nothing from threads, and the suites run side by
// side: one thread each keeps them from crowding the machine.
class EnhancerNetwork : public ::testing::Test {
 protected:
  void SetUp() override { at::set_num_threads(1); }
  void TearDown() override { at::set_num_threads(savedThreads_); }

 private:
  // Read when the fixture object is built, which is before SetUp lowers the count, so TearDown can
  // restore the earlier value. The thread count belongs to the process and would otherwise carry
  // over into later tests.
  int savedThreads_ = at::get_num_threads();
};

Enhancer smallEnhancer() {
  return Enhancer(
      ReUseNetwork(generateWeights(nettest::smallConfig(/*blocks=*/30), /*seed=*/3), at::kFloat),
      1.25, 0.75);
}

// A 180 Hz tone at 48000 samples a second whose loudness swings three times a second: the factor
// runs from 0.2 to 1.0, so the peaks lie between 0.06 and 0.3.
std::vector<float> speechLike(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) *
                                    (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
  }
  return samples;
}

TEST_F(EnhancerNetwork, ChunkShorterThanAWholeHopEndsWithTheTailFill) {
  const Enhancer enhancer = smallEnhancer();
  const std::vector<float> samples = speechLike(1000);
  const std::vector<float> out = enhancer.enhanceChunk(samples.data(), samples.size());
  ASSERT_EQ(out.size(), 1000u);
  // The inverse STFT gives 960 samples; the last 1000 mod 240 = 40 are 1e-8.
  for (std::size_t i = 960; i < 1000; ++i) EXPECT_EQ(out[i], 1e-8f) << i;
  int differing = 0;
  for (std::size_t i = 0; i < 960; ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    // Counts samples that are not the fill value; without this, an output filled with 1e-8
    // throughout would pass.
    differing += out[i] != 1e-8f;
  }
  EXPECT_GT(differing, 0);
}

TEST_F(EnhancerNetwork, RunReportsEveryChunkAndReturnsTheInputLength) {
  const Enhancer enhancer = smallEnhancer();
  for (std::size_t n : {std::size_t{1000}, std::size_t{60001}}) {
    const std::vector<float> samples = speechLike(n);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const std::vector<float> out = enhancer.run(
        samples, [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); },
        [] { return false; });
    ASSERT_EQ(out.size(), n);
    const std::int64_t k = enhancer.chunkCount(static_cast<std::int64_t>(n));
    ASSERT_EQ(static_cast<std::int64_t>(calls.size()), k);
    // Progress counts from one and comes in order: with k chunks the calls are (1, k), (2, k) up
    // to (k, k).
    for (std::int64_t i = 0; i < k; ++i)
      EXPECT_EQ(calls[static_cast<std::size_t>(i)], std::make_pair(i + 1, k));
    for (float sample : out) ASSERT_TRUE(std::isfinite(sample));
  }
}

TEST_F(EnhancerNetwork, FullChunkRunsOnceAndIsTheChunksOwnResult) {
  const Enhancer enhancer = smallEnhancer();
  const std::vector<float> samples = speechLike(60000);
  const std::vector<float> whole = enhancer.run(
      samples, [](std::int64_t, std::int64_t) {}, [] { return false; });
  const std::vector<float> chunk = enhancer.enhanceChunk(samples.data(), samples.size());
  // Compares every float exactly, so a run over a single chunk may not blend or rescale it, and
  // two passes over the same samples must agree.
  EXPECT_EQ(whole, chunk);
}

// Counts the evaluations and makes the one numbered `failAt` raise an error of
// the array library after its body ran.
Evaluate countingEvaluate(int& evaluations, int failAt) {
  return [&evaluations, failAt, inner = defaultEvaluate()](const EvaluateBody& body) {
    inner([&] {
      body();
      // The count is raised before the comparison, so the first evaluation is number 1 and a
      // `failAt` of 0 never throws. Throwing inside the inner closure lets the default evaluation
      // meet the error as if the body had raised it.
      if (++evaluations == failAt) throw c10::Error("device lost", "");
    });
  };
}

TEST_F(EnhancerNetwork, TheFinalEvaluationOfAChunkFailsTheRunWithoutProgress) {
  Enhancer enhancer = smallEnhancer();
  const std::vector<float> chunk = speechLike(60000);
  int perChunk = 0;
  // A first pass that never fails, only to learn how many evaluations one chunk takes.
  enhancer.evaluate = countingEvaluate(perChunk, 0);
  enhancer.enhanceChunk(chunk.data(), chunk.size());
  ASSERT_GT(perChunk, 1);

  // The last evaluation of the first chunk is the one over both results.
  int evaluations = 0;
  enhancer.evaluate = countingEvaluate(evaluations, perChunk);
  int progressCalls = 0;
  const std::vector<float> samples = speechLike(60001);
  try {
    enhancer.run(
        samples, [&](std::int64_t, std::int64_t) { ++progressCalls; }, [] { return false; });
    FAIL() << "the failure was not passed on";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("device lost"), std::string::npos);
  }
  // Equal counts show that nothing was evaluated after the failure, neither a retry nor a further
  // chunk.
  EXPECT_EQ(evaluations, perChunk);
  EXPECT_EQ(progressCalls, 0);
}

TEST_F(EnhancerNetwork, DeviceNamesWhatTheNetworkRunsOn) {
  EXPECT_EQ(smallEnhancer().device(), "cpu (libtorch, 1 thread)");  // as SetUp set
}

}  // namespace
