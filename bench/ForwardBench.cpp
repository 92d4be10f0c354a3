// One 60000-sample chunk through the network of the reference configuration
// with generated weights: the time of the STFT and its inverse, of the whole
// forward pass, and of each kind of layer inside it (from the network's own
// scope marks), with the arithmetic rate of the convolutions and products.
//
//   quietlark_bench_forward [--threads N] [--runs N] [--memory keep|release] [--narrow]
//                           [--dense planar|channels-last] [--products blas|onednn|ours|compare]
//                           [--weights FILE]
//
// --weights runs a trained model (models/default.safetensors, say) instead of
// the reference configuration; the FLOP counts follow its weights. When its
// weights make some time-frequency stages identities, the pass is timed with
// them skipped, as the engine runs it, and with them computed, the two in turn.
// --narrow holds the fused kernels to their eight-lane paths, as on a processor
// without 512-bit registers.
// --dense sets the dense blocks' memory layout; by default the pass takes the
// one the engine chooses for this processor.
// --products holds every product of the Mamba layers to one path; by default
// each takes the path measured fastest for its shape, which is printed.
// "compare" runs the passes of every path and of the measured choice in turn,
// round after round, beside the plain convolution, so that a machine whose
// load changes treats them alike; it prints each one's median and best.
// --memory: "keep" (the default) runs passes back to back, the network keeping
// its freed memory for reuse; "release" returns the free memory to the system
// before each pass (core/platform/ArrayCache.h), which the engine does not do:
// it shows what keeping the memory saves.

#include <ATen/ATen.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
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
#include "core/kernels/Kernels.h"
#include "core/kernels/ProductPaths.h"
#include "core/kernels/Products.h"
#include "core/network/Architecture.h"
#include "core/network/FlopCount.h"
#include "core/network/NetworkForward.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "core/platform/ArrayCache.h"
#include "core/frontend/STFT.h"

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

struct Kind {
  const char* scope;
  double flops;  // 0 for the fused kernels, which are not counted in FLOP
};

// The counted kinds' operations per chunk, from a walk of the network's
// structure as the engine computes it.
std::vector<Kind> kinds(const FlopCount& count) {
  return {{"encoder_conv", count.of("encoder_conv")},
          {"decoder_conv", count.of("decoder_conv")},
          {"mamba_in_proj", count.of("mamba_in_proj")},
          {"mamba_x_proj", count.of("mamba_x_proj")},
          {"mamba_out_proj_merge", count.of("mamba_out_proj_merge")},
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
  for (const BlockWeights& block : network.tensors().blocks) {
    for (const StageWeights* stage : {&block.time, &block.frequency}) {
      count += ReUseNetwork::isIdentityStage(*stage) ? 1 : 0;
    }
  }
  return count;
}

int blockCount(const ReUseNetwork& network) { return static_cast<int>(network.tensors().blocks.size()); }

void printProfile(const std::vector<Kind>& kinds, const bench::LayerProfile& profile, double passSeconds,
                  double totalFlops) {
  std::printf("per kind of layer (one profiled pass of %.3f s; inclusive times)\n", passSeconds);
  std::printf("  %-26s %10s %6s %8s %10s\n", "scope", "ms", "calls", "share", "GFLOP/s");
  double fused = 0, marked = 0;
  for (const Kind& kind : kinds) {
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

// The yardstick the pass is held to: a plain 3×3 convolution, 64 → 64
// channels on the encoder's map, in the layout the dense blocks use, timed in
// the same run as the pass.
double plainConvolutionRate(DenseLayout layout) {
  const auto format = layout == DenseLayout::planar ? at::MemoryFormat::Contiguous : at::MemoryFormat::ChannelsLast;
  const at::Tensor x = at::randn({1, kChannels, kEncoderFrames, kEncoderBins}).contiguous(format);
  const at::Tensor w = (at::randn({kChannels, kChannels, 3, 3}) * 0.05).contiguous(format);
  const auto t = bench::timeCalls([&] { at::conv2d(x, w, {}, 1, 1); });
  return 2.0 * static_cast<double>(w.numel() * kEncoderFrames * kEncoderBins) / t.median / 1e9;
}

// The paths block 0's forward direction takes (every block has its shapes).
void printProductPaths(const ReUseNetwork& network) {
  if (network.tensors().blocks.empty()) return;
  const MambaDirectionWeights& direction = network.tensors().blocks[0].time.forward;
  const at::Tensor& inProj = direction.inProj;
  const at::Tensor& xProj = direction.xProj;
  const int64_t inner = xProj.size(1);
  const struct {
    const char* name;
    int64_t k, n;
  } products[] = {{"in_proj", inProj.size(1), inProj.size(0)},
                  {"x_proj", inner, xProj.size(0)},
                  {"merge", 2 * inner + kChannels, kChannels}};
  std::printf("product paths:");
  for (const auto& p : products) {
    std::printf(" %s [%ld, %ld]·[%ld, %ld]ᵀ %s", p.name, static_cast<long>(kPositions), static_cast<long>(p.k),
                static_cast<long>(p.n), static_cast<long>(p.k), productPathName(productPathFor(kPositions, p.k, p.n)));
  }
  std::printf("\n");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compareProductPaths(const ReUseNetwork& network, const std::function<void()>& pass, int runs, double totalFlops, DenseLayout layout) {
  std::vector<std::optional<ProductPath>> choices{std::nullopt};
  for (const ProductPath p : kProductPaths) {
    if (productPathAvailable(p)) choices.emplace_back(p);
  }
  std::vector<std::vector<double>> seconds(choices.size());
  std::vector<double> convRates;
  for (int round = -1; round < runs; ++round) {
    for (size_t i = 0; i < choices.size(); ++i) {
      forceProductPath(choices[i]);
      const auto start = std::chrono::steady_clock::now();
      pass();
      if (round >= 0) seconds[i].push_back(bench::secondsSince(start));
    }
    if (round >= 0) convRates.push_back(plainConvolutionRate(layout));
  }
  forceProductPath(std::nullopt);
  const double convRate = median(convRates);
  std::printf("%d rounds; plain 3x3 convolution 64->64 at %.1f GFLOP/s (median of the rounds)\n", runs, convRate);
  for (size_t i = 0; i < choices.size(); ++i) {
    const double m = median(seconds[i]);
    const double best = *std::min_element(seconds[i].begin(), seconds[i].end());
    std::printf("  products %-8s median %.3f s, best %.3f s: %.1f GFLOP/s, %.2fx the convolution's rate\n",
                choices[i] ? productPathName(*choices[i]) : "chosen", m, best, totalFlops / m / 1e9,
                totalFlops / m / 1e9 / convRate);
  }
  printProductPaths(network);
}

bool productPathOption(const std::string& name, std::optional<ProductPath>& path) {
  if (name.empty()) return true;
  for (const ProductPath p : kProductPaths) {
    if (name == productPathName(p) && productPathAvailable(p)) path = p;
  }
  return path.has_value();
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
  const VectorWidth width = narrow ? VectorWidth::lanes8 : processVectorWidth();
  const std::string dense = bench::stringOption(argc, argv, "--dense");
  if (!dense.empty() && dense != "planar" && dense != "channels-last") {
    std::fprintf(stderr, "--dense takes planar or channels-last, not %s\n", dense.c_str());
    return 2;
  }
  const std::string productsName = bench::stringOption(argc, argv, "--products");
  const bool compare = productsName == "compare";
  std::optional<ProductPath> products;
  if (!compare && !productPathOption(productsName, products)) {
    std::fprintf(stderr, "--products takes one of the available paths (blas, onednn, ours)\n");
    return 2;
  }
  forceProductPath(products);
  const DenseLayout layout = dense.empty()          ? fastestDenseLayout(width)
                             : dense == "planar"    ? DenseLayout::planar
                                                    : DenseLayout::channelsLast;
  const std::string weights = bench::stringOption(argc, argv, "--weights");
  std::printf("forward pass of one %ld-sample chunk, %s, threads %d, memory %s, dense blocks %s%s\n",
              static_cast<long>(kChunkSamples),
              weights.empty() ? "reference configuration, generated weights" : weights.c_str(), at::get_num_threads(),
              memory.empty() ? "keep" : memory.c_str(), layout == DenseLayout::planar ? "planar" : "channels-last",
              narrow ? ", eight-lane kernels" : "");

  const ReUseNetwork network = weights.empty() ? ReUseNetwork(generateWeights(referenceConfig(), 1), at::kFloat)
                                               : ReUseNetwork(weights, at::kFloat);
  // The file's own shapes fix what a pass computes.
  const NetworkConfig config =
      weights.empty() ? referenceConfig() : configOfWeights(readSafetensors(weights), weights);
  const int identityStages = identityStageCount(network);
  const std::vector<float> chunk = testChunk();
  printStft(chunk);

  const STFT& stft = STFT::shared();
  const auto [magnitude, phase] = stft.compressSpectrum(stft.forward(chunk.data(), chunk.size()));
  const Evaluate evaluate = defaultEvaluate();
  const auto passWith = [&](IdentityStages stages) {
    if (releaseBetween) releaseArrayCache();
    runForwardPass(network, magnitude, phase, blockCount(network), evaluate, fusedKernels(width), layout, stages);
  };
  const auto pass = [&] { passWith(IdentityStages::skipped); };
  const FlopCount count =
      countForwardFlops(config, magnitude.size(1), magnitude.size(2), blockCount(network), CountedSteps::engine,
                        &network.tensors());
  double totalFlops = 0;
  const std::vector<Kind> passKinds = kinds(count);
  for (const Kind& kind : passKinds) totalFlops += kind.flops;
  if (compare) {
    compareProductPaths(network, pass, runs, totalFlops, layout);
    return 0;
  }
  if (identityStages > 0) {
    const auto [skipping, computing] = timeInTurn(pass, [&] { passWith(IdentityStages::computed); }, runs);
    std::printf("forward pass, %d of %d stages identities: skipped median %.3f s, best %.3f s; computed median "
                "%.3f s, best %.3f s; over %d runs each, in turn\n",
                identityStages, 2 * blockCount(network), skipping.median, skipping.best, computing.median,
                computing.best, runs);
  }
  const auto timing = bench::timeCalls(pass, runs, 0.0, 1);
  const double passRate = totalFlops / timing.median / 1e9;
  std::printf("forward pass: median %.3f s, best %.3f s over %d runs (%.1f GFLOP/s at the median)\n", timing.median,
              timing.best, runs, passRate);
  printProductPaths(network);
  const double convRate = plainConvolutionRate(layout);
  std::printf("plain 3x3 convolution 64->64 on %ldx%ld: %.1f GFLOP/s; the pass at %.2fx its rate\n",
              static_cast<long>(kEncoderFrames), static_cast<long>(kEncoderBins), convRate, passRate / convRate);

  bench::LayerProfile profile;
  profile.start();
  const auto start = std::chrono::steady_clock::now();
  pass();
  const double profiled = bench::secondsSince(start);
  profile.stop();
  printProfile(passKinds, profile, profiled, totalFlops);
  return 0;
}
