// Generated weights files: complete, in the file layout, reproducible, and
// loadable and runnable in every element type.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <string>

#include "core/network/NetworkTestSupport.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "support/TestSupport.h"

namespace {

TEST(WeightsGenerator, ReferenceFileHoldsEveryKeyInFileLayout) {
  const TensorMap w = generateWeights(referenceConfig(), 1);
  // 82 tensors lie outside the blocks and each block adds 44, so the 30 blocks of the reference
  // make 82 + 1320 = 1402. The zero-block and one-block configurations below check the same two
  // numbers separately.
  EXPECT_EQ(w.size(), 82u + 44u * 30u);
  // The sums show where an extent comes from. The fourth dense layer reads the 64 input channels
  // plus 64 from each of the three layers before it, 256 in all. The x_proj rows hold 4 values for
  // dt_proj, which has 4 columns, and twice the 16 columns of A_log.
  const std::map<std::string, std::vector<int64_t>> shapes{
      {"dense_encoder.dense_conv_1.0.weight", {64, 2, 1, 1}},
      {"dense_encoder.dense_block.dense_block.3.0.weight", {64, 64 + 3 * 64, 3, 3}},
      {"dense_encoder.dense_conv_2.0.weight", {64, 64, 1, 3}},
      {"TSMamba.29.freq_mamba.backward_blocks.in_proj.weight", {256, 64}},
      {"TSMamba.29.freq_mamba.backward_blocks.conv1d.weight", {128, 1, 4}},
      {"TSMamba.29.freq_mamba.backward_blocks.x_proj.weight", {4 + 32, 128}},
      {"TSMamba.29.freq_mamba.backward_blocks.dt_proj.weight", {128, 4}},
      {"TSMamba.29.freq_mamba.backward_blocks.A_log", {128, 16}},
      {"TSMamba.0.time_mamba.output_proj.weight", {64, 128}},
      {"mask_decoder.dense_block.dense_block.0.0.weight", {64, 64, 3, 3}},
      {"phase_decoder.up_conv1.0.conv.weight", {128, 64, 1, 3}},
      {"phase_decoder.up_conv2.0.conv.weight", {256, 64, 1, 3}},
      {"phase_decoder.up_conv2.2.weight", {64}},
      {"phase_decoder.phase_conv_i.weight", {1, 64, 1, 1}},
  };
  for (const auto& [name, shape] : shapes) {
    // The assertion ends the test on an absent name, since at() below would throw instead of
    // reporting which one it was.
    ASSERT_EQ(w.count(name), 1u) << name;
    EXPECT_EQ(w.at(name).sizes(), at::IntArrayRef(shape)) << name;
    EXPECT_EQ(w.at(name).scalar_type(), at::kFloat) << name;
  }
}

TEST(WeightsGenerator, SeedDecidesTheValues) {
  const NetworkConfig config = nettest::smallConfig(1);
  const TensorMap a = generateWeights(config, 5), b = generateWeights(config, 5), c = generateWeights(config, 6);
  ASSERT_EQ(generateWeights(nettest::smallConfig(0), 5).size(), 82u);
  const std::string name = "TSMamba.0.time_mamba.forward_blocks.in_proj.weight";
  EXPECT_TRUE(at::equal(a.at(name), b.at(name)));
  EXPECT_FALSE(at::equal(a.at(name), c.at(name)));
}

class ElementType : public ::testing::TestWithParam<at::ScalarType> {};

// Written, read back as the engine reads a weights file, and run.
TEST_P(ElementType, FileLoadsAndRuns) {
  NetworkConfig config = nettest::smallConfig(1);
  // Only the file takes the tested type. The network is always asked for kFloat, so the half and
  // bfloat16 files also go through conversion on loading.
  config.dtype = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir.file("small.safetensors");
  writeSafetensors(path, generateWeights(config, 7));
  const ReUseNetwork network(path, at::kFloat);
  // One block gives 82 + 44 = 126, so loading neither drops nor adds a tensor.
  EXPECT_EQ(network.weights().size(), 82u + 44u);
  const nettest::SpectrumInput in = nettest::randomSpectrum(12, 5, 8);
  const Estimates estimates = network.forwardPass(in.magnitude, in.phase, 1, defaultEvaluate());
  EXPECT_EQ(estimates.magnitude.sizes(), in.magnitude.sizes());
  EXPECT_TRUE(at::isfinite(estimates.magnitude).all().item<bool>());
}

INSTANTIATE_TEST_SUITE_P(Types, ElementType, ::testing::Values(at::kFloat, at::kHalf, at::kBFloat16));

}  // namespace
