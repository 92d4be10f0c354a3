// The training network computes the engine's forward pass: same weights, same
// inputs, same estimates.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include "core/network/NetworkTestSupport.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/WeightsGenerator.h"
#include "train/InitialWeights.h"
#include "train/TrainingNetwork.h"

namespace {

// Odd sizes everywhere, so that a transposed axis or a misplaced channel group
// cannot hide behind a symmetric shape.
NetworkConfig oddConfig() {
  NetworkConfig c;
  c.liftingChannels = 5;
  c.denseChannels = 3;
  c.upChannels = 7;
  c.headChannels = 2;
  c.innerWidth = 9;
  c.convLength = 3;
  c.stepRank = 3;
  c.blockCount = 3;
  return c;
}

using Inputs = nettest::SpectrumInput;

Inputs randomInputs(int64_t frames) { return nettest::randomSpectrum(961, frames, 3); }

std::pair<at::Tensor, at::Tensor> engineEstimates(const TensorMap& weights, const Inputs& in, int blocks) {
  const ReUseNetwork network(weights, at::kFloat);
  const Estimates estimates = network.forwardPass(in.magnitude, in.phase, blocks, defaultEvaluate());
  return {estimates.magnitude, estimates.phase};
}

double relativeError(const at::Tensor& got, const at::Tensor& expected) {
  return ((got - expected).norm() / expected.norm()).item<double>();
}

// Phases near ±π may land on either side; compare them as angles.
double relativePhaseError(const at::Tensor& got, const at::Tensor& expected) {
  const at::Tensor diff = at::remainder(got - expected + M_PI, 2 * M_PI) - M_PI;
  return (diff.norm() / expected.norm()).item<double>();
}

TEST(TrainingNetworkTest, ForwardEqualsTheEnginesForwardPass) {
  // The engine reads a one-row strided kernel on every fourth row only and
  // taller kernels in full: both roads, and larger encoder kernels.
  const std::pair<KernelSize, KernelSize> encoderKernels[] = {{{1, 1}, {1, 3}}, {{1, 1}, {3, 3}}, {{2, 1}, {2, 3}}};
  for (const auto& [lifting, strided] : encoderKernels) {
    NetworkConfig config = oddConfig();
    config.liftingKernel = lifting;
    config.stridedKernel = strided;
    const TensorMap weights = generateWeights(config, 11);
    const Inputs in = randomInputs(13);
    const TrainingNetwork network(weights, 3);
    at::NoGradGuard noGrad;
    const auto [magnitude, phase] = network.forward(in.magnitude, in.phase);
    const auto [expectedMagnitude, expectedPhase] = engineEstimates(weights, in, 3);
    ASSERT_EQ(magnitude.sizes(), expectedMagnitude.sizes());
    EXPECT_LE(relativeError(magnitude, expectedMagnitude), 1e-5) << strided.height << "x" << strided.width;
    EXPECT_LE(relativePhaseError(phase, expectedPhase), 1e-5) << strided.height << "x" << strided.width;
  }
}

// A network trained with fewer blocks exports silent stages for the rest:
// the engine, running all of them, computes what the training network did.
TEST(TrainingNetworkTest, InactiveBlocksExportAsIdentities) {
  const Inputs in = randomInputs(9);
  const TrainingNetwork network(generateWeights(oddConfig(), 12), 1);
  at::NoGradGuard noGrad;
  const auto [magnitude, phase] = network.forward(in.magnitude, in.phase);
  const auto [expectedMagnitude, expectedPhase] = engineEstimates(network.weights(), in, 3);
  EXPECT_LE(relativeError(magnitude, expectedMagnitude), 1e-5);
  EXPECT_LE(relativePhaseError(phase, expectedPhase), 1e-5);
}

// Grown blocks copy the trained ones' weights. Behind silent stage norms the
// estimates stay those of the trained blocks alone, and the new stages'
// scales get a gradient at once; a norm share starts the stages at that part
// of the copied block's output.
TEST(TrainingNetworkTest, BlocksGrownFromTrainedOnesStartSilentAndLearn) {
  const TensorMap trained = TrainingNetwork(generateWeights(oddConfig(), 14), 1).weights();
  TensorMap grown = trained;
  growBlocksFromTrained(grown, 1, 3, 0);
  for (const char* inner : {".time_mamba.forward_blocks.in_proj.weight", ".freq_mamba.output_proj.bias"}) {
    EXPECT_TRUE(at::equal(grown.at("TSMamba.2" + std::string(inner)), trained.at("TSMamba.0" + std::string(inner))))
        << inner;
  }
  const Inputs in = randomInputs(9);
  const TrainingNetwork before(trained, 1);
  const TrainingNetwork after(grown, 3);
  {
    at::NoGradGuard noGrad;
    const auto [magnitude, phase] = before.forward(in.magnitude, in.phase);
    const auto [grownMagnitude, grownPhase] = after.forward(in.magnitude, in.phase);
    EXPECT_LE(relativeError(grownMagnitude, magnitude), 1e-6);
    EXPECT_LE(relativePhaseError(grownPhase, phase), 1e-6);
  }
  const auto [magnitude, phase] = after.forward(in.magnitude, in.phase);
  (magnitude.square().sum() + phase.square().sum()).backward();
  const std::vector<BlockWeights>& blocks = after.tensors().blocks;
  for (const at::Tensor* scale : {&blocks.at(1).time.normScale, &blocks.at(2).frequency.normScale}) {
    ASSERT_TRUE(scale->grad().defined()) << (scale == &blocks.at(1).time.normScale ? "block 1" : "block 2");
    EXPECT_GT(scale->grad().abs().max().item<double>(), 0);
  }
  TensorMap shared = trained;
  growBlocksFromTrained(shared, 1, 3, 0.5);
  for (const char* norm : {"TSMamba.2.time_mamba.norm.weight", "TSMamba.1.freq_mamba.norm.bias"}) {
    const std::string source = "TSMamba.0" + std::string(norm).substr(std::string("TSMamba.1").size());
    EXPECT_TRUE(at::allclose(shared.at(norm), trained.at(source) * 0.5)) << norm;
    EXPECT_GT(shared.at(norm).abs().max().item<double>(), 0) << norm;
  }
}

TEST(TrainingNetworkTest, TrainsOnlyTheActiveBlocks) {
  const TrainingNetwork network(generateWeights(oddConfig(), 13), 2);
  for (const std::string& name : network.trainedNames()) EXPECT_FALSE(inBlockAtOrAfter(name, 2)) << name;
  const TensorMap all = network.weights();
  EXPECT_EQ(network.trainedNames().size(), all.size() - 44);
}

}  // namespace

// Growing the strided kernel with zero taps must leave every estimate as it
// was when the encoder's map keeps its size (17 frames: 5 rows either way).
TEST(TrainingNetworkTest, GrownEncoderKernelsComputeTheSameEstimates) {
  NetworkConfig small = oddConfig();
  small.liftingKernel = {1, 1};
  small.stridedKernel = {1, 3};
  NetworkConfig large = small;
  large.stridedKernel = {3, 3};
  const TensorMap trained = generateWeights(small, 5);
  const TensorMap grown = grownWeights(trained, generateWeights(large, 6));
  EXPECT_EQ(grown.at("dense_encoder.dense_conv_2.0.weight").sizes(), (at::IntArrayRef{64, 3, 3, 3}));
  const Inputs in = randomInputs(17);
  at::NoGradGuard noGrad;
  const auto [magnitude, phase] = TrainingNetwork(trained, 3).forward(in.magnitude, in.phase);
  const auto [grownMagnitude, grownPhase] = TrainingNetwork(grown, 3).forward(in.magnitude, in.phase);
  EXPECT_LE(relativeError(grownMagnitude, magnitude), 1e-6);
  EXPECT_LE(relativePhaseError(grownPhase, phase), 1e-6);
}

TEST(TrainingNetworkTest, GrowingRefusesWhatWouldChangeTheNetwork) {
  struct Case {
    const char* what;
    void (*trained)(NetworkConfig&);
    void (*fresh)(NetworkConfig&);
  };
  const Case cases[] = {
      {"a padded kernel", [](NetworkConfig&) {}, [](NetworkConfig& c) { c.subPixelKernel = {3, 3}; }},
      {"other channels", [](NetworkConfig&) {}, [](NetworkConfig& c) { c.denseChannels = 4; }},
      {"a smaller kernel", [](NetworkConfig& c) { c.stridedKernel = {3, 3}; }, [](NetworkConfig&) {}},
  };
  for (const Case& c : cases) {
    NetworkConfig trained = oddConfig(), fresh = oddConfig();
    c.trained(trained);
    c.fresh(fresh);
    EXPECT_THROW(grownWeights(generateWeights(trained, 5), generateWeights(fresh, 6)), std::invalid_argument)
        << c.what;
  }
}

// Whatever the weights were, after the projection no magnitude estimate lies
// at or below zero, so the engine silences no frame the network meant to keep.
TEST(TrainingNetworkTest, MagnitudeEstimatesStayAboveTheFloor) {
  TrainingNetwork network(generateWeights(oddConfig(), 14), 3);
  const Inputs in = randomInputs(11);
  at::NoGradGuard noGrad;
  EXPECT_LT(network.forward(in.magnitude, in.phase).first.min().item<double>(), 0) << "the test needs a negative start";
  network.keepMagnitudeAboveFloor();
  EXPECT_GE(network.forward(in.magnitude, in.phase).first.min().item<double>(),
            TrainingNetwork::kMagnitudeFloor - 1e-7);
}
