// The trainer's process plans DFTs from two libraries at once: the network's
// frames on the main thread, the corpus's rooms and measures on the loader
// threads. FFTW's planner keeps global state, so planning from both together
// must neither corrupt it nor hang.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "core/platform/Dft.h"
#include "corpus/Measures.h"

namespace {

std::vector<float> tone(size_t count, double cyclesPerSample) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(std::sin(2 * M_PI * cyclesPerSample * static_cast<double>(i)));
  return samples;
}

TEST(FftPlanning, TheNetworksAndTheCorpussPlansMadeTogetherComputeAsAlone) {
  // A tone at 12 kHz of a 48-kHz signal: all its energy above 6 kHz.
  const std::vector<float> high = tone(4801, 0.25);
  const double expectedShare = energyShareAbove(high.data(), high.size(), 6000);
  ASSERT_GT(expectedShare, 0.99);
  constexpr int rounds = 400;
  std::vector<int> wrongFrames(4, 0), wrongShares(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Frame DFTs of lengths that make new plans, each checked on an impulse,
    // whose spectrum is 1 at every bin.
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        const int length = 2 * (100 + (round * 7 + t * 13) % 400);
        const auto dft = RealDft::create(length);
        std::vector<double> frame(static_cast<size_t>(length), 0.0);
        frame[0] = 1;
        std::vector<std::complex<double>> bins(static_cast<size_t>(dft->binCount()));
        dft->forward(frame.data(), bins.data());
        if (std::abs(bins.back() - 1.0) > 1e-12) ++wrongFrames[static_cast<size_t>(t)];
      }
    });
    // The corpus's measure plans a DFT of the whole signal at each call.
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        const double share = energyShareAbove(high.data(), high.size() - static_cast<size_t>(round % 5), 6000);
        if (std::abs(share - expectedShare) > 1e-3) ++wrongShares[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(wrongFrames[static_cast<size_t>(t)], 0);
    EXPECT_EQ(wrongShares[static_cast<size_t>(t)], 0);
  }
}

}  // namespace
