// The FLOP count walks the structure on shapes alone: it must see the shapes
// the real pass computes, and follow the network when it changes.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include "core/network/FlopCount.h"
#include "core/network/NetworkForward.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/WeightsGenerator.h"

namespace {

using nettest::smallConfig;

// The convolutions' and scans' operations, counted from the arrays the
// engine's kernels are handed in a real pass.
struct SeenFlops {
  double convSiLU = 0, scan = 0;
};

KernelSet recording(SeenFlops& seen) {
  const KernelSet& fused = fusedKernels(processVectorWidth());
  KernelSet k = fused;
  k.convSiLU = [&seen, &fused](const at::Tensor& xz, const at::Tensor& w, const at::Tensor& b, bool r) {
    seen.convSiLU += 2.0 * double(xz.size(0) * xz.size(1) * w.numel());
    return fused.convSiLU(xz, w, b, r);
  };
  k.selectiveScanInto = [&seen, &fused](const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                        const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                        const at::Tensor& dv, bool r, const at::Tensor& y) {
    const double rows = double(u.size(0) * u.size(1)), d = double(u.size(2));
    seen.scan += 2.0 * rows * d * double(dtw.size(1)) + 6.0 * rows * d * double(alog.size(1));
    fused.selectiveScanInto(u, xz, xdbl, dtw, dtb, alog, dv, r, y);
  };
  return k;
}

TEST(FlopCount, TheMambaStepsCountTheRowsARealPassComputes) {
  NetworkConfig config = smallConfig(2);
  config.stridedKernel = {3, 3};
  const ReUseNetwork network(generateWeights(config, 51), at::kFloat);
  const nettest::SpectrumInput in = nettest::randomSpectrum(41, 13, 52);
  SeenFlops seen;
  runForwardPass(network, in.magnitude, in.phase, 2, defaultEvaluate(), recording(seen),
                 fastestDenseLayout(processVectorWidth()), IdentityStages::computed);
  const FlopCount count = countForwardFlops(config, 41, 13, 2, CountedSteps::engine);
  EXPECT_GT(seen.scan, 0);
  EXPECT_DOUBLE_EQ(count.of("mamba_selective_scan"), seen.scan);
  EXPECT_DOUBLE_EQ(count.of("mamba_conv_silu"), seen.convSiLU);
}

// Every block adds its two stages' operations, and only the blocks count in
// the Mamba steps.
TEST(FlopCount, EachBlockAddsTheSameAndNoBlockHasNoMambaSteps) {
  const NetworkConfig config = smallConfig(3);
  std::vector<double> totals;
  for (int blocks = 0; blocks <= 3; ++blocks) {
    totals.push_back(countForwardFlops(config, 961, 20, blocks, CountedSteps::training).total());
  }
  EXPECT_GT(totals[1], totals[0]);
  EXPECT_DOUBLE_EQ(totals[2] - totals[1], totals[1] - totals[0]);
  EXPECT_DOUBLE_EQ(totals[3] - totals[2], totals[1] - totals[0]);
  const FlopCount none = countForwardFlops(config, 961, 20, 0, CountedSteps::engine);
  for (const char* scope : {"mamba_in_proj", "mamba_x_proj", "mamba_selective_scan", "mamba_out_proj_merge"}) {
    EXPECT_EQ(none.of(scope), 0.0) << scope;
  }
  EXPECT_GT(none.of("encoder_conv"), 0.0);
  EXPECT_GT(none.of("decoder_conv"), 0.0);
}

// A wider inner sequence costs more in every Mamba product; the convolutions
// do not change.
TEST(FlopCount, FollowsTheNetworksSizes) {
  NetworkConfig wider = smallConfig(1);
  wider.innerWidth *= 2;
  const FlopCount base = countForwardFlops(smallConfig(1), 961, 20, 1, CountedSteps::engine);
  const FlopCount more = countForwardFlops(wider, 961, 20, 1, CountedSteps::engine);
  for (const char* scope : {"mamba_in_proj", "mamba_x_proj", "mamba_selective_scan", "mamba_out_proj_merge"}) {
    EXPECT_GT(more.of(scope), base.of(scope)) << scope;
  }
  EXPECT_DOUBLE_EQ(more.of("encoder_conv"), base.of("encoder_conv"));
  EXPECT_DOUBLE_EQ(more.of("decoder_conv"), base.of("decoder_conv"));
}

// The engine computes channel 0 of each head and folds the directions'
// out_proj into the merge; the trainer computes every channel and each
// product as written. With one head channel the heads cost the same.
TEST(FlopCount, CountsTheStepsOfTheImplementationAsked) {
  NetworkConfig oneChannel = smallConfig(1);
  oneChannel.headChannels = 1;
  const NetworkConfig twoChannels = smallConfig(1);  // Co = 2
  const auto decoderCost = [](const NetworkConfig& c, CountedSteps steps) {
    return countForwardFlops(c, 961, 20, 1, steps).of("decoder_conv");
  };
  EXPECT_DOUBLE_EQ(decoderCost(oneChannel, CountedSteps::engine), decoderCost(oneChannel, CountedSteps::training));
  EXPECT_DOUBLE_EQ(decoderCost(twoChannels, CountedSteps::engine), decoderCost(oneChannel, CountedSteps::engine));
  EXPECT_GT(decoderCost(twoChannels, CountedSteps::training), decoderCost(twoChannels, CountedSteps::engine));
  const FlopCount engine = countForwardFlops(twoChannels, 961, 20, 1, CountedSteps::engine);
  const FlopCount training = countForwardFlops(twoChannels, 961, 20, 1, CountedSteps::training);
  EXPECT_NE(engine.of("mamba_out_proj_merge"), training.of("mamba_out_proj_merge"));
  EXPECT_DOUBLE_EQ(engine.of("mamba_in_proj"), training.of("mamba_in_proj"));
}

// The engine skips the stages its weights make identities, and its count
// leaves them out: one such stage of two blocks costs half a block.
TEST(FlopCount, TheEnginesCountLeavesOutTheStagesItSkips) {
  const NetworkConfig config = smallConfig(2);
  TensorMap weights = generateWeights(config, 53);
  weights["TSMamba.1.time_mamba.norm.weight"].zero_();
  weights["TSMamba.1.time_mamba.norm.bias"].zero_();
  const ReUseNetwork network(weights, at::kFloat);
  const double all = countForwardFlops(config, 961, 20, 2, CountedSteps::engine).total();
  const double skipping = countForwardFlops(config, 961, 20, 2, CountedSteps::engine, &network.tensors()).total();
  const double oneBlock = countForwardFlops(config, 961, 20, 1, CountedSteps::engine).total();
  EXPECT_DOUBLE_EQ(all - skipping, (all - oneBlock) / 2);
  EXPECT_DOUBLE_EQ(countForwardFlops(config, 961, 20, 2, CountedSteps::training, &network.tensors()).total(),
                   countForwardFlops(config, 961, 20, 2, CountedSteps::training).total());
}

}  // namespace
