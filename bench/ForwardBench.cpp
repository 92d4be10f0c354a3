// One 60000-sample chunk through the network of the reference configuration
// with generated weights: the time of the STFT and its inverse, of the whole
// forward pass, and of each kind of layer inside it (from the network's own
// scope marks), with the arithmetic rate of the convolutions and products.
//
//   quietlark_bench_forward [--threads N] [--runs N] [--memory keep|release] [--narrow]
//                           [--dense planar|channels-last] [--weights FILE]
//
// --weights runs the network of a weights file instead (the shipped model,
// say); the arithmetic rates, which count the reference configuration's
// operations, are then left out. When its weights make some time-frequency
// stages identities, the pass is timed with them skipped, as the engine runs
// it, and with them computed, the two in turn.
//
// --narrow holds the fused kernels to their eight-lane paths, as on a processor
// without 512-bit registers.
// --dense sets the dense blocks' memory layout; by default the pass takes the
// one the engine chooses for this processor.
// --memory: "keep" (the default) runs passes back to back, the network keeping
// its freed memory for reuse; "release" returns the free memory to the system
// before each pass, as the enhancer does between chunks when it clears the
// array cache.

#include <ATen/ATen.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/LayerProfile.h"
#include "bench/ReferenceSizes.h"
#include "core/Evaluate.h"
#include "core/Kernels.h"
#include "core/NetworkForward.h"
#include "core/ReUseNetwork.h"
#include "core/STFT.h"
#include "core/WeightsGenerator.h"
#include "core/platform/ArrayCache.h"

namespace {

using namespace bench::reference;

// A tone under white noise at a speech-like level.
std::vector<float> testChunk() {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(static_cast<size_t>(kChunkSamples));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0)) +
                 noise(random);
  }
  return samples;
}

double convFlops(int64_t outChannels, int64_t inChannels, int64_t taps, int64_t positions) {
  return 2.0 * static_cast<double>(outChannels * inChannels * taps * positions);
}

// Floating-point operations per chunk of each kind of marked layer.
double denseBlockFlops(int64_t positions) {
  double flops = 0;
  for (int64_t i = 0; i < 4; ++i) flops += convFlops(kChannels, kChannels + i * kChannels, 9, positions);
  return flops;
}

double encoderFlops() {
  const int64_t map = kEncoderFrames * kEncoderBins;
  return convFlops(kChannels, 2, 1, map) + denseBlockFlops(map) +
         convFlops(kChannels, kChannels, 3, kBlockFrames * kBlockBins);
}

double decoderFlops() {
  const int64_t blockMap = kBlockFrames * kBlockBins;
  const double one = denseBlockFlops(blockMap) + convFlops(2 * kChannels, kChannels, 3, blockMap) +
                     convFlops(4 * kChannels, kChannels, 3, 2 * blockMap);
  const double heads = 3 * convFlops(1, kChannels, 1, 8 * blockMap);
  return 2 * one + heads;
}

double productFlops(int64_t in, int64_t out, int callsPerBlock) {
  return 2.0 * static_cast<double>(kPositions * in * out) * callsPerBlock * kBlocks;
}

struct Kind {
  const char* scope;
  double flops;  // 0 for the fused kernels, which are not counted in FLOP
};

std::vector<Kind> kinds() {
  return {{"encoder_conv", encoderFlops()},
          {"decoder_conv", decoderFlops()},
          {"mamba_in_proj", productFlops(kChannels, 2 * kInner, 4)},
          {"mamba_x_proj", productFlops(kInner, kRank + 2 * kState, 4)},
          // Each stage folds its two out_proj products into the merge's: one
          // product of both scan results and the stage input.
          {"mamba_out_proj_merge", productFlops(2 * kInner + kChannels, kChannels, 2)},
          {"instance_norm_prelu", 0},
          {"mamba_conv_silu", 0},
          {"mamba_selective_scan", 0},
          {"bias_layer_norm_residual", 0}};
}

bool isFusedKernel(const std::string& scope) {
  return scope == "instance_norm_prelu" || scope == "mamba_conv_silu" || scope == "mamba_selective_scan" ||
         scope == "bias_layer_norm_residual";
}

void printStft(const std::vector<float>& chunk) {
  const STFT& stft = STFT::shared();
  const auto analysis = bench::timeCalls([&] { stft.compressSpectrum(stft.forward(chunk.data(), chunk.size())); });
  const Spectrum spectrum = stft.forward(chunk.data(), chunk.size());
  const auto [magnitude, phase] = stft.compressSpectrum(spectrum);
  const int64_t frames = STFT::frameCountFor(chunk.size());
  const auto synthesis = bench::timeCalls([&] { stft.inverse(stft.expandSpectrum(magnitude, phase, frames)); });
  std::printf("STFT forward + compression %.2f ms, expansion + inverse %.2f ms (median)\n",
              analysis.median * 1e3, synthesis.median * 1e3);
}

// Two bodies timed in turn, so that what else the machine does weighs on both alike.
std::pair<bench::Timing, bench::Timing> timeInTurn(const std::function<void()>& first,
                                                   const std::function<void()>& second, int runs) {
  first();
  second();
  std::vector<double> a, b;
  for (int run = 0; run < runs; ++run) {
    for (auto [body, times] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
      const auto start = std::chrono::steady_clock::now();
      (*body)();
      times->push_back(bench::secondsSince(start));
    }
  }
  const auto summary = [](std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    return bench::Timing{times[times.size() / 2], times.front()};
  };
  return {summary(a), summary(b)};
}

int identityStageCount(const ReUseNetwork& network) {
  int count = 0;
  for (int n = 0; n < kBlocks; ++n) {
    for (const char* stage : {".time_mamba", ".freq_mamba"}) {
      count += network.isIdentityStage("TSMamba." + std::to_string(n) + stage) ? 1 : 0;
    }
  }
  return count;
}

void printProfile(const bench::LayerProfile& profile, double passSeconds, double totalFlops) {
  std::printf("per kind of layer (one profiled pass of %.3f s; inclusive times)\n", passSeconds);
  std::printf("  %-26s %10s %6s %8s %10s\n", "scope", "ms", "calls", "share", "GFLOP/s");
  double fused = 0, marked = 0;
  for (const Kind& kind : kinds()) {
    const auto found = profile.scopes().find(kind.scope);
    if (found == profile.scopes().end()) {
      std::printf("  %-26s %10s\n", kind.scope, "not marked");
      continue;
    }
    const bench::ScopeTime& t = found->second;
    marked += t.inclusive;
    if (isFusedKernel(kind.scope)) fused += t.inclusive;
    std::printf("  %-26s %10.1f %6ld %7.1f%%", kind.scope, t.inclusive * 1e3, t.calls,
                100.0 * t.inclusive / passSeconds);
    if (kind.flops > 0 && totalFlops > 0) std::printf(" %10.1f", kind.flops / t.inclusive / 1e9);
    std::printf("\n");
  }
  std::printf("  %-26s %10.1f %6s %7.1f%%\n", "everything else", (passSeconds - marked) * 1e3, "",
              100.0 * (passSeconds - marked) / passSeconds);
  std::printf("  fused kernels together %.1f ms, %.1f%% of the pass", fused * 1e3, 100.0 * fused / passSeconds);
  if (totalFlops > 0) {
    std::printf("; pass %.1f GFLOP at %.1f GFLOP/s", totalFlops / 1e9, totalFlops / passSeconds / 1e9);
  }
  std::printf("\n");

  // The array operations that cost most outside the marked scopes' own code:
  // where to look next.
  std::vector<std::pair<double, std::string>> bySelf;
  for (const auto& [name, t] : profile.scopes()) {
    if (name.rfind("aten::", 0) == 0) bySelf.emplace_back(t.self, name);
  }
  std::sort(bySelf.rbegin(), bySelf.rend());
  std::printf("  array operations by self time:");
  for (size_t i = 0; i < std::min<size_t>(8, bySelf.size()); ++i) {
    std::printf(" %s %.1f ms%s", bySelf[i].second.c_str(), bySelf[i].first * 1e3, i + 1 < 8 ? "," : "");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = bench::threadsOption(argc, argv);
  bench::setThreads(threads);
  const std::string memory = bench::stringOption(argc, argv, "--memory");
  const bool releaseBetween = memory == "release";
  const std::string runsText = bench::stringOption(argc, argv, "--runs");
  const int runs = runsText.empty() ? 3 : std::max(1, std::stoi(runsText));
  const bool narrow = bench::flagOption(argc, argv, "--narrow");
  allowWideVectors(!narrow);
  const std::string dense = bench::stringOption(argc, argv, "--dense");
  if (!dense.empty() && dense != "planar" && dense != "channels-last") {
    std::fprintf(stderr, "--dense takes planar or channels-last, not %s\n", dense.c_str());
    return 2;
  }
  const DenseLayout layout = dense.empty()          ? fastestDenseLayout()
                             : dense == "planar"    ? DenseLayout::planar
                                                    : DenseLayout::channelsLast;
  const std::string weightsFile = bench::stringOption(argc, argv, "--weights");
  std::printf("forward pass of one %ld-sample chunk, %s, threads %d, memory %s, dense blocks %s%s\n",
              static_cast<long>(kChunkSamples),
              weightsFile.empty() ? "reference configuration, generated weights" : weightsFile.c_str(),
              at::get_num_threads(), memory.empty() ? "keep" : memory.c_str(),
              layout == DenseLayout::planar ? "planar" : "channels-last", narrow ? ", eight-lane kernels" : "");

  const ReUseNetwork network = weightsFile.empty() ? ReUseNetwork(generateWeights(referenceConfig(), 1), at::kFloat)
                                                   : ReUseNetwork(weightsFile, at::kFloat);
  const int identityStages = identityStageCount(network);
  const std::vector<float> chunk = testChunk();
  printStft(chunk);

  const STFT& stft = STFT::shared();
  const auto [magnitude, phase] = stft.compressSpectrum(stft.forward(chunk.data(), chunk.size()));
  const Evaluate evaluate = defaultEvaluate();
  const auto passWith = [&](IdentityStages stages) {
    if (releaseBetween) releaseArrayCache();
    PendingEstimates estimates =
        runForwardPass(network, magnitude, phase, kBlocks, evaluate, fusedKernels(), layout, stages);
    evaluate([&] { estimates.evaluate(); });
  };
  const auto pass = [&] { passWith(IdentityStages::skipped); };
  double totalFlops = 0;
  if (weightsFile.empty()) {
    for (const Kind& kind : kinds()) totalFlops += kind.flops;
  }
  if (identityStages == 0) {
    const auto timing = bench::timeCalls(pass, runs, 0.0, 1);
    std::printf("forward pass: median %.3f s, best %.3f s over %d runs", timing.median, timing.best, runs);
    if (totalFlops > 0) std::printf(" (%.1f GFLOP/s at the median)", totalFlops / timing.median / 1e9);
    std::printf("\n");
  } else {
    const auto [skipping, computing] = timeInTurn(pass, [&] { passWith(IdentityStages::computed); }, runs);
    std::printf("forward pass, %d of %d stages identities: skipped median %.3f s, best %.3f s; computed median "
                "%.3f s, best %.3f s; over %d runs each, in turn\n",
                identityStages, 2 * kBlocks, skipping.median, skipping.best, computing.median, computing.best, runs);
  }

  bench::LayerProfile profile;
  profile.start();
  const auto start = std::chrono::steady_clock::now();
  pass();
  const double profiled = bench::secondsSince(start);
  profile.stop();
  printProfile(profile, profiled, totalFlops);
  return 0;
}
