// The fused CPU kernels against the plain-operation compositions they replace,
// side by side in one run, at the sizes one reference chunk gives them: time per
// call, speed-up, the largest difference between the two results, and the time
// the kernels take per chunk (calls per chunk times time per call). Each
// kernel's data rate (the bytes it has to read and write at least, over its
// time) is printed beside that of a plain copy of a large array in the same
// run: a kernel near the copy's rate is bound by memory, not by its arithmetic.
//
//   quietlark_bench_kernels [--threads N] [--fused-only] [--narrow]
//
// --fused-only skips the compositions, for tuning; --narrow holds the kernels
// to their eight-lane paths on a processor with 512-bit registers.

#include <ATen/ATen.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ReferenceSizes.h"
#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "core/platform/WorkingMemory.h"

namespace {

using namespace bench::reference;

// One kind of kernel call at one size: `run` makes the call(s) of one timed
// round through the given set and returns their results; `callsPerChunk`
// counts such rounds in a chunk; `bytes` is what a round must read and write
// at least, each value once.
using Results = std::vector<at::Tensor>;
struct KernelCase {
  std::string name;
  int callsPerChunk;
  double bytes;
  std::function<Results(const KernelSet&)> run;
};

constexpr double kFloatBytes = sizeof(float);

// The rate of a copy between two arrays far larger than the caches, in bytes
// read plus bytes written per second.
double copyBytesPerSecond() {
  const auto from = at::randn({int64_t{32} << 20}), to = at::empty_like(from);
  const auto timing = bench::timeCalls([&] { to.copy_(from); });
  return 2.0 * kFloatBytes * static_cast<double>(from.numel()) / timing.median;
}

KernelCase instanceNormCase(const std::string& where, int64_t h, int64_t w, int calls) {
  const auto x = at::randn({1, h, w, kChannels});
  const auto scale = at::rand({kChannels}) + 0.5, shift = at::randn({kChannels}) * 0.1;
  const auto slopes = at::rand({kChannels}) * 0.3;
  return {"instance_norm_prelu " + where, calls, 2 * kFloatBytes * static_cast<double>(x.numel()),
          [=](const KernelSet& k) {
            Results y{at::empty(x.sizes())};
            k.instanceNormPReLUInto(x, scale, shift, slopes, y[0]);
            return y;
          }};
}

// The per-direction inputs of a Mamba layer with n sequences of length l,
// scaled as a trained layer's typically are (a step size of order 0.01 to 0.1).
struct MambaInputs {
  at::Tensor xz, u, xdbl, cw, cb, dtw, dtb, alog, dv;
};

MambaInputs mambaInputs(int64_t n, int64_t l) {
  MambaInputs m;
  m.xz = at::randn({n, l, 2 * kInner});
  m.u = at::randn({n, l, kInner});
  m.xdbl = at::randn({n, l, kRank + 2 * kState});
  m.cw = at::randn({kInner, kConvTaps}) * 0.5;
  m.cb = at::randn({kInner}) * 0.1;
  m.dtw = at::randn({kInner, kRank}) * 0.2;
  m.dtb = at::log(at::expm1(at::rand({kInner}) * 0.09 + 0.01));
  m.alog = at::log(at::arange(1, kState + 1, at::kFloat)).repeat({kInner, 1});
  m.dv = at::ones({kInner});
  return m;
}

// Both directions per round: a stage runs one of each.
KernelCase convSiLUCase(const std::string& where, int64_t n, int64_t l, int calls) {
  const MambaInputs m = mambaInputs(n, l);
  // Per direction: the convolution half of xz read, u written.
  const double bytes = 2 * 2 * kFloatBytes * static_cast<double>(m.u.numel());
  return {"mamba_conv_silu " + where + " (both directions)", calls, bytes, [=](const KernelSet& k) {
            return Results{k.convSiLU(m.xz, m.cw, m.cb, false), k.convSiLU(m.xz, m.cw, m.cb, true)};
          }};
}

KernelCase scanCase(const std::string& where, int64_t n, int64_t l, int calls) {
  const MambaInputs m = mambaInputs(n, l);
  // Per direction: u, the gate half of xz and xdbl read, y written.
  const double bytes = 2 * kFloatBytes * static_cast<double>(3 * m.u.numel() + m.xdbl.numel());
  return {"mamba_selective_scan " + where + " (both directions)", calls, bytes, [=](const KernelSet& k) {
            Results both{at::empty(m.u.sizes()), at::empty(m.u.sizes())};
            k.selectiveScanInto(m.u, m.xz, m.xdbl, m.dtw, m.dtb, m.alog, m.dv, false, both[0]);
            k.selectiveScanInto(m.u, m.xz, m.xdbl, m.dtw, m.dtb, m.alog, m.dv, true, both[1]);
            return both;
          }};
}

KernelCase layerNormCase(int calls) {
  const auto x = at::randn({kBlockBins, kBlockFrames, kChannels});
  const auto res = at::randn({kBlockBins, kBlockFrames, kChannels});
  const auto pb = at::randn({kChannels}) * 0.1, w = at::rand({kChannels}) + 0.5;
  const auto b = at::randn({kChannels}) * 0.1;
  return {"bias_layer_norm_residual", calls, 3 * kFloatBytes * static_cast<double>(x.numel()),
          [=](const KernelSet& k) {
            // Written transposed, as a stage lays out its result for the next.
            Results y{at::empty({kBlockFrames, kBlockBins, kChannels}).transpose(0, 1)};
            k.biasLayerNormResidualInto(x, pb, w, b, res, y[0]);
            return y;
          }};
}

std::vector<KernelCase> referenceCases() {
  return {
      // The lifting convolution and the 4 encoder dense layers.
      instanceNormCase("encoder map 253x963", kEncoderFrames, kEncoderBins, 5),
      // The strided convolution and 2 decoders x 4 dense layers.
      instanceNormCase("block map 64x481", kBlockFrames, kBlockBins, 9),
      instanceNormCase("after up_conv1 64x962", kBlockFrames, 2 * kBlockBins, 2),
      instanceNormCase("after up_conv2 962x256", 2 * kBlockBins, 4 * kBlockFrames, 2),
      convSiLUCase("time pass 481x64", kBlockBins, kBlockFrames, kBlocks),
      convSiLUCase("frequency pass 64x481", kBlockFrames, kBlockBins, kBlocks),
      scanCase("time pass 481x64", kBlockBins, kBlockFrames, kBlocks),
      scanCase("frequency pass 64x481", kBlockFrames, kBlockBins, kBlocks),
      layerNormCase(2 * kBlocks),
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = bench::threadsOption(argc, argv);
  bench::setThreads(threads);
  // The allocator as the network leaves it after its first pass.
  keepWorkingMemory(std::size_t{512} << 20);
  const bool fusedOnly = bench::flagOption(argc, argv, "--fused-only");
  const bool narrow = bench::flagOption(argc, argv, "--narrow");
  const KernelSet& kernels = fusedKernels(narrow ? VectorWidth::lanes8 : processVectorWidth());
  at::manual_seed(1);
  std::printf("fused kernels against their compositions, threads %d%s (times: median per round)\n",
              at::get_num_threads(), narrow ? ", eight-lane paths only" : "");
  std::printf("  a plain copy of 128 MiB moves %.1f GB/s (bytes read and written)\n", copyBytesPerSecond() / 1e9);
  std::printf("  %-60s %10s %7s %10s %8s %10s %6s %11s\n", "kernel", "fused ms", "GB/s", "plain ms", "speed-up",
              "max |diff|", "calls", "fused/chunk");
  double fusedPerChunk = 0, composedPerChunk = 0;
  for (const KernelCase& c : referenceCases()) {
    std::fflush(stdout);
    Results fusedOut, composedOut;
    const auto fused = bench::timeCalls([&] { fusedOut = c.run(kernels); });
    fusedPerChunk += fused.median * c.callsPerChunk;
    std::printf("  %-60s %10.3f %7.1f", c.name.c_str(), fused.median * 1e3, c.bytes / fused.median / 1e9);
    if (fusedOnly) {
      std::printf(" %10s %8s %10s", "-", "-", "-");
    } else {
      // One warm-up and three rounds at least: the compositions allocate fresh
      // arrays for every operation, so their first round is the slowest.
      const auto composed = bench::timeCalls([&] { composedOut = c.run(composedKernels()); }, 3, 0.3, 1);
      double diff = 0;
      for (size_t i = 0; i < fusedOut.size(); ++i) {
        diff = std::max(diff, (fusedOut[i] - composedOut[i]).abs().max().item<double>());
      }
      composedPerChunk += composed.median * c.callsPerChunk;
      std::printf(" %10.3f %7.1fx %10.2e", composed.median * 1e3, composed.median / fused.median, diff);
    }
    std::printf(" %6d %9.1f ms\n", c.callsPerChunk, fused.median * c.callsPerChunk * 1e3);
  }
  if (fusedOnly) {
    std::printf("  per reference chunk: fused %.1f ms\n", fusedPerChunk * 1e3);
  } else {
    std::printf("  per reference chunk: fused %.1f ms, compositions %.1f ms, speed-up %.1fx\n", fusedPerChunk * 1e3,
                composedPerChunk * 1e3, composedPerChunk / fusedPerChunk);
  }
  return 0;
}
