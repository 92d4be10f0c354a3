// Micro-benchmarks of the operations the network is made of, at the sizes of
// the reference configuration (one 60000-sample chunk: the encoder works on
// 253 x 963 after padding, the blocks and decoders on 64 x 481), in the memory
// layouts and through the entry points we could choose from. The figures
// decide how the network lays out its maps and calls its products.
//
//   quietlark_bench_ops [--threads N] [--only convolutions|products]

#include <ATen/ATen.h>

#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/ReferenceSizes.h"
#include "core/kernels/Kernels.h"
#include "core/kernels/ProductPaths.h"
#include "core/kernels/Products.h"

namespace {

using namespace bench::reference;

void printRow(const std::string& what, bench::Timing t, double flops) {
  std::printf("  %-52s median %8.2f ms %7.1f GFLOP/s   best %8.2f ms %7.1f GFLOP/s\n", what.c_str(), t.median * 1e3,
              flops / t.median / 1e9, t.best * 1e3, flops / t.best / 1e9);
}

double convFlops(const at::Tensor& out, const at::Tensor& weight) {
  return 2.0 * static_cast<double>(out.numel()) * static_cast<double>(weight[0].numel());
}

struct ConvCase {
  std::string name;
  int64_t inChannels, outChannels, height, width, kernelH, kernelW;
  int64_t strideH, strideW, padH, padW, dilationH;
};

void benchConv(const ConvCase& c) {
  const auto input = at::randn({1, c.inChannels, c.height, c.width});
  const auto weight = at::randn({c.outChannels, c.inChannels, c.kernelH, c.kernelW}) * 0.05;
  for (const bool channelsLast : {false, true}) {
    const auto format = channelsLast ? at::MemoryFormat::ChannelsLast : at::MemoryFormat::Contiguous;
    const auto x = input.contiguous(format);
    const auto w = weight.contiguous(format);
    at::Tensor out;
    const auto seconds = bench::timeCalls([&] {
      out = at::conv2d(x, w, {}, {c.strideH, c.strideW}, {c.padH, c.padW}, {c.dilationH, 1});
    });
    printRow(c.name + (channelsLast ? "  channels-last" : "  NCHW"), seconds, convFlops(out, w));
  }
}

void benchConvolutions() {
  std::printf("convolutions\n");
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t d = int64_t{1} << i;
    benchConv({"encoder dense " + std::to_string(64 + i * 64) + "->64 3x3 dil " + std::to_string(d),
               kChannels + i * kChannels, kChannels, kEncoderFrames, kEncoderBins, 3, 3, 1, 1, d, 1, d});
  }
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t d = int64_t{1} << i;
    benchConv({"decoder dense " + std::to_string(64 + i * 64) + "->64 3x3 dil " + std::to_string(d),
               kChannels + i * kChannels, kChannels, kBlockFrames, kBlockBins, 3, 3, 1, 1, d, 1, d});
  }
  benchConv({"lifting 2->64 1x1", 2, kChannels, kEncoderFrames, kEncoderBins, 1, 1, 1, 1, 0, 0, 1});
  benchConv({"strided 64->64 1x3 stride (4,2)", kChannels, kChannels, kEncoderFrames, kEncoderBins, 1, 3, 4, 2,
             0, 0, 1});
  benchConv({"sub-pixel x2 64->128 1x3", kChannels, 2 * kChannels, kBlockFrames, kBlockBins + 2, 1, 3, 1, 1, 0,
             0, 1});
  benchConv({"sub-pixel x4 64->256 1x3", kChannels, 4 * kChannels, 2 * kBlockBins, kBlockFrames + 2, 1, 3, 1, 1,
             0, 0, 1});
  benchConv({"head 64->1 1x1", kChannels, 1, 4 * kBlockFrames, 2 * kBlockBins, 1, 1, 1, 1, 0, 0, 1});
}

// Each path the network's products can take, alone and followed by one of
// the fused kernels as in a Mamba layer; and for comparison the BLAS on its
// own thread pool, which the paths avoid: that pool keeps spinning after a
// product while the kernel wants the cores.
void benchPaths(int threads, const at::Tensor& x, const at::Tensor& w, double flops) {
  const at::Tensor xz = at::randn({kBlockBins, kBlockFrames, 2 * kInner});
  const at::Tensor taps = at::randn({kInner, kConvTaps}) * 0.3;
  const at::Tensor bias = at::randn({kInner}) * 0.1;
  const auto kernel = [&] { convSiLU(xz, taps, bias, false, processVectorWidth()); };
  std::printf("  %-52s median %8.2f ms\n", "conv SiLU alone", bench::timeCalls(kernel).median * 1e3);
  const auto row = [&](const std::string& name, const std::function<void()>& product) {
    printRow(name, bench::timeCalls(product), flops);
    const bench::Timing both = bench::timeCalls([&] {
      product();
      kernel();
    });
    std::printf("  %-52s median %8.2f ms\n", (name + ", then conv SiLU").c_str(), both.median * 1e3);
  };
  const auto sgemm = bench::findSgemm();
  if (sgemm != nullptr) {
    at::Tensor out = at::empty({x.size(0), w.size(0)});
    row("cblas_sgemm on OpenBLAS's own threads", [&] {
      bench::setOpenBlasThreads(threads);
      sgemm(bench::kCblasRowMajor, bench::kCblasNoTrans, bench::kCblasTrans, static_cast<int>(x.size(0)),
            static_cast<int>(w.size(0)), static_cast<int>(x.size(1)), 1.0f, x.data_ptr<float>(),
            static_cast<int>(x.size(1)), w.data_ptr<float>(), static_cast<int>(w.size(1)), 0.0f,
            out.data_ptr<float>(), static_cast<int>(w.size(0)));
    });
  }
  for (const ProductPath path : kProductPaths) {
    if (!productPathAvailable(path)) continue;
    row(std::string("path ") + productPathName(path), [&] { rowsTimesTransposed(path, x, w); });
  }
  std::printf("  chosen: %s\n", productPathName(productPathFor(x.size(0), x.size(1), w.size(0))));
}

// x [M, K] times the transpose of a weight [N, K], the form of every product
// of the Mamba layers, through each entry point.
void benchProduct(int threads, const std::string& name, int64_t m, int64_t k, int64_t n) {
  const auto x = at::randn({m, k});
  const auto w = at::randn({n, k}) * 0.05;
  const auto bias = at::randn({m, n});
  const auto wt = w.t().contiguous();
  const double flops = 2.0 * static_cast<double>(m * k * n);
  std::printf("product %s [%ld x %ld] . [%ld x %ld]\n", name.c_str(), static_cast<long>(m), static_cast<long>(k),
              static_cast<long>(k), static_cast<long>(n));
  at::Tensor out;
  printRow("at::mm(x, w.t())", bench::timeCalls([&] { out = at::mm(x, w.t()); }), flops);
  printRow("at::mm(x, w.t() made contiguous)", bench::timeCalls([&] { out = at::mm(x, wt); }), flops);
  printRow("at::linear(x, w)", bench::timeCalls([&] { out = at::linear(x, w); }), flops);
  printRow("at::addmm(res, x, w.t())", bench::timeCalls([&] { out = at::addmm(bias, x, w.t()); }), flops);
  printRow("at::matmul 3-D [F2, T2, K]", bench::timeCalls([&] {
             out = at::matmul(x.view({kBlockBins, kBlockFrames, k}), w.t());
           }),
           flops);
  const auto x4 = x.view({1, 1, m, k}).permute({0, 3, 1, 2});  // channels-last view, no copy
  const auto w4 = w.view({n, k, 1, 1}).contiguous(at::MemoryFormat::ChannelsLast);
  printRow("at::conv2d 1x1 channels-last", bench::timeCalls([&] { out = at::conv2d(x4, w4); }), flops);
  benchPaths(threads, x, w, flops);
}

void benchProducts(int threads) {
  benchProduct(threads, "in_proj", kPositions, kChannels, 2 * kInner);
  benchProduct(threads, "x_proj", kPositions, kInner, kRank + 2 * kState);
  // The network folds both directions' out_proj into the merge: one product
  // of [y_f, y_b, s]; out_proj alone is what a single layer computes.
  benchProduct(threads, "out_proj", kPositions, kInner, kChannels);
  benchProduct(threads, "merge", kPositions, 2 * kInner + kChannels, kChannels);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = bench::threadsOption(argc, argv);
  bench::setThreads(threads);
  at::manual_seed(1);
  std::printf("threads %d (OpenBLAS setter %s, oneDNN %s)\n", at::get_num_threads(),
              bench::setOpenBlasThreads(threads) ? "found" : "absent", at::hasMKLDNN() ? "built in" : "absent");
  const std::string only = bench::stringOption(argc, argv, "--only");
  if (only.empty() || only == "convolutions") benchConvolutions();
  if (only.empty() || only == "products") benchProducts(threads);
  return 0;
}
