// The whole forward pass on small random networks: shapes, the sequence of
// its steps, failures, and the fused kernels against their compositions.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <ostream>

#include "core/chunks/CoreError.h"
#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Products.h"
#include "core/kernels/VectorWidth.h"
#include "core/network/NetworkForward.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/WeightsGenerator.h"

namespace {

using nettest::randomSpectrum;
using nettest::smallConfig;

std::pair<at::Tensor, at::Tensor> runNetwork(const ReUseNetwork& network, const nettest::SpectrumInput& in,
                                             int blocks, const KernelSet& kernels = fusedKernels(processVectorWidth()),
                                             DenseLayout layout = fastestDenseLayout(processVectorWidth()),
                                             IdentityStages stages = IdentityStages::skipped) {
  const Estimates estimates =
      runForwardPass(network, in.magnitude, in.phase, blocks, defaultEvaluate(), kernels, layout, stages);
  return {estimates.magnitude, estimates.phase};
}

struct ShapeCase {
  int64_t bins, frames;
  int blocks;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.bins << " bins x " << c.frames << " frames, " << c.blocks << " blocks";
}

class OutputShape : public ::testing::TestWithParam<ShapeCase> {};

// The decoders give more rows and columns than the input has; the result is
// cut back to exactly [1, F, T], in float32, and the phase is an angle.
TEST_P(OutputShape, IsTheInputShape) {
  const ShapeCase p = GetParam();
  const ReUseNetwork network(generateWeights(smallConfig(p.blocks), 1), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(p.bins, p.frames, 2);
  const auto [magnitude, phase] = runNetwork(network, in, p.blocks);
  for (const at::Tensor& out : {magnitude, phase}) {
    EXPECT_EQ(out.sizes(), at::IntArrayRef({1, p.bins, p.frames}));
    EXPECT_EQ(out.scalar_type(), at::kFloat);
    EXPECT_TRUE(at::isfinite(out).all().item<bool>());
  }
  EXPECT_LE(phase.abs().max().item<double>(), M_PI);
  // A real network output, not a copy of its input.
  EXPECT_FALSE(at::allclose(magnitude, in.magnitude));
}

// T = 1 (padded to three frames), odd and even sizes, no blocks at all.
INSTANTIATE_TEST_SUITE_P(Sizes, OutputShape,
                         ::testing::Values(ShapeCase{33, 9, 2}, ShapeCase{20, 1, 1}, ShapeCase{961, 4, 1},
                                           ShapeCase{16, 23, 0}, ShapeCase{1, 1, 0}));

// What each step of the pass runs, one letter per kernel (see CountingKernels),
// in the order the structure reads.
std::vector<std::string> expectedKernelsPerStep(int blocks) {
  std::vector<std::string> expected{""};  // the input
  for (int layer = 0; layer < 6; ++layer) expected.push_back("N");  // lifting, 4 dense layers, strided
  for (int stage = 0; stage < 2 * blocks; ++stage) {
    for (const char* step : {"", "CS", "CS", "L"}) expected.push_back(step);  // rows, 2 directions, merge
  }
  for (const char* decoder : {"mask", "phase"}) {
    for (int layer = 0; layer < 6; ++layer) expected.push_back("N");  // 4 dense layers, 2 up-samplings
    expected.push_back("");  // a head
    if (std::string(decoder) == "phase") expected.push_back("");  // the other phase head
  }
  expected.push_back("");  // the phase's angle and the crop
  return expected;
}

int stepsFor(int blocks) { return static_cast<int>(expectedKernelsPerStep(blocks).size()); }

TEST(ForwardPass, EvaluatesEveryStepThroughTheClosure) {
  for (const int blocks : {0, 30}) {
    const ReUseNetwork network(generateWeights(smallConfig(blocks), 3), at::kFloat);
    const nettest::SpectrumInput in = randomSpectrum(12, 5, 4);
    nettest::CountingEvaluate counter;
    const Estimates estimates = network.forwardPass(in.magnitude, in.phase, blocks, counter.closure());
    EXPECT_EQ(counter.calls, stepsFor(blocks)) << blocks << " blocks";
    EXPECT_EQ(estimates.magnitude.sizes(), in.magnitude.sizes());
  }
  EXPECT_EQ(stepsFor(30), 263);
}

// Every step goes through the caller's closure, and nothing is left to run
// after the pass returns.
TEST(ForwardPass, EachStepRunsItsOwnLayersInsideTheClosure) {
  for (const int blocks : {0, 2}) {
    const ReUseNetwork network(generateWeights(smallConfig(blocks), 3), at::kFloat);
    const nettest::SpectrumInput in = randomSpectrum(12, 5, 4);
    nettest::CountingKernels kernels;
    std::vector<std::string> seen;
    const Evaluate evaluate = [&](const EvaluateBody& body) {
      const size_t before = kernels.trace.size();
      body();
      seen.push_back(kernels.trace.substr(before));
    };
    const size_t before = kernels.trace.size();
    const Estimates estimates = runForwardPass(network, in.magnitude, in.phase, blocks, evaluate, kernels.set(),
                                               fastestDenseLayout(processVectorWidth()));
    EXPECT_EQ(seen, expectedKernelsPerStep(blocks)) << blocks << " blocks";
    std::string inside;
    for (const std::string& step : seen) inside += step;
    EXPECT_EQ(kernels.trace.substr(before), inside);
    EXPECT_EQ(estimates.magnitude.sizes(), in.magnitude.sizes());
  }
}

TEST(ForwardPass, DecodersGivingTooFewFramesFailCleanly) {
  NetworkConfig config = smallConfig(0);
  config.headKernel = {5, 1};  // four frames fewer than the decoders give
  const ReUseNetwork network(generateWeights(config, 19), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 20);  // T2 = 2, so 8 − 4 < 5 frames
  try {
    network.forwardPass(in.magnitude, in.phase, 0, defaultEvaluate());
    FAIL() << "four frames cannot make five";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
  }
}

TEST(ForwardPass, StopsAtTheStepThatFails) {
  const ReUseNetwork network(generateWeights(smallConfig(2), 5), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 6);
  for (const int failAt : {1, 7, stepsFor(2)}) {
    nettest::CountingEvaluate counter;
    counter.failAt = failAt;
    EXPECT_THROW(network.forwardPass(in.magnitude, in.phase, 2, counter.closure()), std::runtime_error);
    EXPECT_EQ(counter.calls, failAt);
  }
}

TEST(ForwardPass, ArrayLibraryFailureBecomesCaughtError) {
  TensorMap weights = generateWeights(smallConfig(1), 7);
  // Dense layer 2 of the encoder expecting one channel too many.
  weights["dense_encoder.dense_block.dense_block.2.0.weight"] = at::randn({6, 21, 3, 3});
  const ReUseNetwork network(weights, at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 8);
  nettest::CountingEvaluate counter;
  try {
    network.forwardPass(in.magnitude, in.phase, 1, counter.closure());
    FAIL() << "a mismatched channel count must fail";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_FALSE(error.payload().empty());
  }
  // The input, lifting, dense layers 0 and 1, then layer 2 fails.
  EXPECT_EQ(counter.calls, 5);
}

// A dense layer giving one channel fewer than the block's first: the pass
// fails with a caught error when the next layer reads it, in either layout,
// and nothing is written outside the layer's share of the planar stack.
TEST(ForwardPass, DenseLayerOfAnotherWidthFailsAtTheNextLayerInEitherLayout) {
  TensorMap weights = generateWeights(smallConfig(1), 7);
  const std::string layer = "dense_encoder.dense_block.dense_block.1";
  const int64_t narrower = weights[layer + ".0.weight"].size(0) - 1;
  for (const char* name : {".0.weight", ".1.weight", ".1.bias", ".2.weight"}) {
    weights[layer + name] = weights[layer + name].narrow(0, 0, narrower).contiguous();
  }
  const ReUseNetwork network(weights, at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 8);
  for (const DenseLayout layout : {DenseLayout::channelsLast, DenseLayout::planar}) {
    nettest::CountingEvaluate counter;
    EXPECT_THROW(runForwardPass(network, in.magnitude, in.phase, 1, counter.closure(),
                                fusedKernels(processVectorWidth()), layout),
                 CoreError);
    // The input, lifting, dense layers 0 and 1, then layer 2 fails.
    EXPECT_EQ(counter.calls, 5);
  }
}

TEST(ForwardPass, InputsOfDifferentShapesAreRefused) {
  const ReUseNetwork network(generateWeights(smallConfig(0), 9), at::kFloat);
  const at::Tensor magnitude = at::rand({1, 12, 5});
  EXPECT_THROW(network.forwardPass(magnitude, at::rand({1, 12, 6}), 0, defaultEvaluate()), CoreError);
}

// Phase compared as angles: ±π are the same direction.
double largestAngleDifference(const at::Tensor& a, const at::Tensor& b) {
  return at::sin((a - b) / 2).abs().max().item<double>() * 2;
}

// The fused kernels in both dense-block layouts against the compositions on
// channels-last maps.
TEST(ForwardPass, FusedKernelsAgreeWithCompositionsInEitherLayout) {
  const ReUseNetwork network(generateWeights(smallConfig(3), 11), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(41, 13, 12);
  const auto [composedMagnitude, composedPhase] =
      runNetwork(network, in, 3, composedKernels(), DenseLayout::channelsLast);
  const double magnitudeScale = composedMagnitude.abs().max().item<double>();
  EXPECT_GT(magnitudeScale, 0.0);
  for (const DenseLayout layout : {DenseLayout::channelsLast, DenseLayout::planar}) {
    const auto [fusedMagnitude, fusedPhase] = runNetwork(network, in, 3, fusedKernels(processVectorWidth()), layout);
    const bool planar = layout == DenseLayout::planar;
    EXPECT_LE((fusedMagnitude - composedMagnitude).abs().max().item<double>(),
              1e-4 * std::max(1.0, magnitudeScale))
        << (planar ? "planar" : "channels last");
    EXPECT_LE(largestAngleDifference(fusedPhase, composedPhase), 1e-3) << (planar ? "planar" : "channels last");
  }
}

// A network trained with fewer blocks than it has holds the others behind
// stage norms of zero scale and shift. Skipping those stages gives the result
// computing them gives, to the bit: a whole block of them, the time or the
// frequency stage of a block alone. A stage with a zero scale but a shift is
// no identity and runs.
TEST(ForwardPass, IdentityStagesSkippedGiveTheComputedResultExactly) {
  TensorMap weights = generateWeights(smallConfig(4), 21);
  for (const char* stage : {"TSMamba.0.time_mamba", "TSMamba.0.freq_mamba", "TSMamba.1.time_mamba",
                            "TSMamba.2.freq_mamba", "TSMamba.3.time_mamba"}) {
    weights[std::string(stage) + ".norm.weight"].zero_();
    if (std::string(stage) != "TSMamba.3.time_mamba") weights[std::string(stage) + ".norm.bias"].zero_();
  }
  const ReUseNetwork network(weights, at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(41, 13, 22);
  nettest::CountingKernels computedKernels, skippingKernels;
  const auto [computedMagnitude, computedPhase] =
      runNetwork(network, in, 4, computedKernels.set(), fastestDenseLayout(processVectorWidth()),
                 IdentityStages::computed);
  const auto [magnitude, phase] =
      runNetwork(network, in, 4, skippingKernels.set(), fastestDenseLayout(processVectorWidth()),
                 IdentityStages::skipped);
  EXPECT_TRUE(at::equal(magnitude, computedMagnitude));
  EXPECT_TRUE(at::equal(phase, computedPhase));
  // Two directions' scans and one norm per stage run: 8 stages, of which 4 are skipped.
  EXPECT_EQ(computedKernels.calls["mamba_selective_scan"], 16);
  EXPECT_EQ(skippingKernels.calls["mamba_selective_scan"], 8);
  EXPECT_EQ(skippingKernels.calls["bias_layer_norm_residual"], 4);
  // The blocks that run change the result.
  EXPECT_FALSE(at::equal(magnitude, runNetwork(network, in, 0).first));
}

// The weights are bound when the network is made: one lacking a weight of a
// stage its weights make an identity is refused then, naming it, before any
// pass could skip the stage.
TEST(ForwardPass, AnIdentityStageLackingAWeightIsRefusedNamingIt) {
  TensorMap weights = generateWeights(smallConfig(1), 23);
  for (const char* name : {".norm.weight", ".norm.bias"}) weights["TSMamba.0.freq_mamba" + std::string(name)].zero_();
  weights.erase("TSMamba.0.freq_mamba.backward_blocks.x_proj.weight");
  try {
    const ReUseNetwork network(weights, at::kFloat);
    FAIL() << "a network was made without its weights";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::missingWeight);
    EXPECT_EQ(error.payload(), "TSMamba.0.freq_mamba.backward_blocks.x_proj.weight");
  }
}

// A pass through more blocks than the weights hold fails on the first weight
// it would read of the first block they lack.
TEST(ForwardPass, MoreBlocksThanTheWeightsHoldFailNamingTheFirstWeightMissing) {
  const ReUseNetwork network(generateWeights(smallConfig(1), 25), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 26);
  try {
    network.forwardPass(in.magnitude, in.phase, 3, defaultEvaluate());
    FAIL() << "the pass ran without its weights";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::missingWeight);
    EXPECT_STREQ(error.what(), "missing weight TSMamba.1.time_mamba.forward_blocks.in_proj.weight");
  }
}

// CI runs this label a second time with QUIETLARK_VECTOR_WIDTH=256: on a
// processor with AVX-512 that run must take the 256-bit paths, or it tests
// the same paths twice.
TEST(ForwardPass, RunsThePathsOfTheVectorWidthTheEnvironmentAsksFor) {
  const bool narrow = holdsToNarrowVectors(std::getenv("QUIETLARK_VECTOR_WIDTH"));
  const bool processorWide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  const bool wide = processVectorWidth() == VectorWidth::lanes16;
  EXPECT_EQ(wide, processorWide && !narrow);
  EXPECT_EQ(fastestDenseLayout(processVectorWidth()), wide ? DenseLayout::channelsLast : DenseLayout::planar);
  // The network takes the width once, when it is made.
  EXPECT_EQ(ReUseNetwork(generateWeights(smallConfig(0), 27), at::kFloat).vectorWidth(), processVectorWidth());
}

// The reference configuration's sizes (so each product has the shape it has
// in the engine) over a few frames: every product path gives the same
// estimates, up to the rounding of its order of summation.
TEST(ForwardPass, EveryProductPathGivesTheSameEstimates) {
  constexpr int kBlocks = 2;
  NetworkConfig config = referenceConfig();
  config.blockCount = kBlocks;
  const ReUseNetwork network(generateWeights(config, 17), at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(961, 9, 18);
  forceProductPath(ProductPath::ours);
  const auto [oursMagnitude, oursPhase] = runNetwork(network, in, kBlocks);
  const double magnitudeScale = oursMagnitude.abs().max().item<double>();
  EXPECT_GT(magnitudeScale, 0.0);
  for (const ProductPath path : {ProductPath::blas, ProductPath::convolution}) {
    if (!productPathAvailable(path)) continue;
    forceProductPath(path);
    const auto [magnitude, phase] = runNetwork(network, in, kBlocks);
    EXPECT_LE((magnitude - oursMagnitude).abs().max().item<double>(), 1e-4 * std::max(1.0, magnitudeScale))
        << productPathName(path);
    EXPECT_LE(largestAngleDifference(phase, oursPhase), 1e-3) << productPathName(path);
  }
  forceProductPath(std::nullopt);
}

TEST(ForwardPass, HeadsReadOnlyChannelZero) {
  TensorMap weights = generateWeights(smallConfig(1), 13);
  const ReUseNetwork network(weights, at::kFloat);
  for (const char* head : {"mask_decoder.final_conv", "phase_decoder.phase_conv_r", "phase_decoder.phase_conv_i"}) {
    weights[std::string(head) + ".weight"].narrow(0, 1, 1).fill_(1e3);
    weights[std::string(head) + ".bias"].narrow(0, 1, 1).fill_(-1e3);
  }
  const ReUseNetwork changed(weights, at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 14);
  const auto [m1, p1] = runNetwork(network, in, 1);
  const auto [m2, p2] = runNetwork(changed, in, 1);
  EXPECT_TRUE(at::equal(m1, m2));
  EXPECT_TRUE(at::equal(p1, p2));
}

TEST(ForwardPass, MagnitudeIsChannelZeroOfTheInput) {
  // Swapping the lifting weights' two input channels together with the two
  // input spectra leaves the result unchanged only if channel 0 is the magnitude.
  TensorMap weights = generateWeights(smallConfig(0), 15);
  const ReUseNetwork network(weights, at::kFloat);
  weights["dense_encoder.dense_conv_1.0.weight"] = weights["dense_encoder.dense_conv_1.0.weight"].flip({1});
  const ReUseNetwork swapped(weights, at::kFloat);
  const nettest::SpectrumInput in = randomSpectrum(12, 5, 16);
  const auto [m1, p1] = runNetwork(network, in, 0);
  const auto [m2, p2] = runNetwork(swapped, {in.phase, in.magnitude}, 0);
  EXPECT_TRUE(at::allclose(m1, m2, 1e-5, 1e-5));
  const auto [m3, p3] = runNetwork(swapped, in, 0);
  EXPECT_FALSE(at::allclose(m1, m3, 1e-3, 1e-3));
}

// Of two weights missing, the error names the first the table lists.
TEST(ForwardPassTest, MissingWeightIsAnErrorNamingTheFirstOneInTheTable) {
  TensorMap weights = generateWeights(smallConfig(2), 17);
  weights.erase("TSMamba.1.freq_mamba.backward_blocks.A_log");
  weights.erase("phase_decoder.up_conv2.1.bias");
  try {
    const ReUseNetwork network(weights, at::kFloat);
    FAIL() << "a network was made without its weights";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::missingWeight);
    EXPECT_STREQ(error.what(), "missing weight TSMamba.1.freq_mamba.backward_blocks.A_log");
  }
}

}  // namespace
