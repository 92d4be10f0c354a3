// One Mamba direction, a stage and a block, on small random weights.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include "core/chunks/CoreError.h"
#include "core/kernels/KernelCompositions.h"
#include "core/network/InferenceOps.h"
#include "core/network/MambaBlocks.h"
#include "core/network/NetworkStructure.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/WeightsGenerator.h"

namespace {

const char* const kForward = "TSMamba.0.time_mamba.forward_blocks";
const char* const kBackward = "TSMamba.0.time_mamba.backward_blocks";

struct Fixture {
  explicit Fixture(TensorMap weights)
      : network(weights, at::kFloat),
        evaluate(defaultEvaluate()),
        ops(network, fusedKernels(processVectorWidth()), fastestDenseLayout(processVectorWidth()), evaluate) {}
  ReUseNetwork network;
  Evaluate evaluate;
  InferenceOps ops;
};

// Block 0's time stage, whose directions the tests take apart.
const MambaDirectionWeights& direction(const ReUseNetwork& network, bool reverse) {
  const StageWeights& stage = network.tensors().blocks.at(0).time;
  return reverse ? stage.backward : stage.forward;
}

TensorMap smallWeights(uint64_t seed) { return generateWeights(nettest::smallConfig(1), seed); }

class Direction : public ::testing::TestWithParam<bool> {};

// Perturbing one position changes the output only at positions that may see it:
// that one and later ones forward, that one and earlier ones in reverse.
TEST_P(Direction, IsCausalInItsOwnDirection) {
  const bool reverse = GetParam();
  Fixture f(smallWeights(21));
  const MambaDirectionWeights w = direction(f.network, reverse);
  at::manual_seed(22);
  const at::Tensor x = at::randn({3, 11, 64});
  at::Tensor changed = x.clone();
  const int64_t t0 = 5;
  changed[1][t0] += at::randn({64});
  const at::Tensor diff = (mambaLayer(fusedKernels(processVectorWidth()), changed, w, reverse) -
                           mambaLayer(fusedKernels(processVectorWidth()), x, w, reverse)).abs().sum(2);
  for (int64_t t = 0; t < 11; ++t) {
    const bool reaches = reverse ? t <= t0 : t >= t0;
    EXPECT_EQ(diff[1][t].item<float>() > 0.0f, reaches) << "t = " << t;
  }
  // Other sequences of the batch are untouched.
  EXPECT_EQ(diff[0].max().item<float>(), 0.0f);
  EXPECT_EQ(diff[2].max().item<float>(), 0.0f);
}

TEST_P(Direction, ZeroOutputProjectionGivesTheInput) {
  const bool reverse = GetParam();
  TensorMap weights = smallWeights(23);
  weights[std::string(reverse ? kBackward : kForward) + ".out_proj.weight"].zero_();
  Fixture f(weights);
  const MambaDirectionWeights w = direction(f.network, reverse);
  at::manual_seed(24);
  const at::Tensor x = at::randn({2, 7, 64});
  EXPECT_TRUE(at::equal(mambaLayer(fusedKernels(processVectorWidth()), x, w, reverse), x));
}

TEST_P(Direction, OnePositionSequencesWork) {
  const bool reverse = GetParam();
  Fixture f(smallWeights(25));
  const MambaDirectionWeights w = direction(f.network, reverse);
  at::manual_seed(26);
  const at::Tensor x = at::randn({4, 1, 64});
  const at::Tensor fused = mambaLayer(fusedKernels(processVectorWidth()), x, w, reverse);
  EXPECT_EQ(fused.sizes(), x.sizes());
  EXPECT_TRUE(at::allclose(fused, mambaLayer(composedKernels(), x, w, reverse), 1e-4, 1e-5));
}

INSTANTIATE_TEST_SUITE_P(ForwardAndReverse, Direction, ::testing::Bool());

TEST(MambaLayer, EightStateColumnsAreRefusedBeforeTheScan) {
  TensorMap weights = smallWeights(27);
  weights[std::string(kForward) + ".A_log"] = at::zeros({24, 8});
  Fixture f(weights);
  const MambaDirectionWeights w = direction(f.network, false);
  nettest::CountingKernels counting;
  try {
    mambaLayer(counting.set(), at::randn({2, 5, 64}), w, false);
    FAIL() << "A_log with 8 columns must be refused";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find(std::string(kForward) + ".A_log"), std::string::npos) << error.payload();
    EXPECT_NE(error.payload().find("[24, 8]"), std::string::npos) << error.payload();
    EXPECT_NE(error.payload().find("[24, 16]"), std::string::npos) << error.payload();
  }
  EXPECT_EQ(counting.calls["mamba_selective_scan"], 0);
}

TEST(MambaLayer, StepProjectionOfTheWrongWidthIsRefusedBeforeTheScan) {
  TensorMap weights = smallWeights(28);
  weights[std::string(kForward) + ".x_proj.weight"] = at::randn({3 + 16, 24});
  Fixture f(weights);
  nettest::CountingKernels counting;
  EXPECT_THROW(mambaLayer(counting.set(), at::randn({2, 5, 64}), direction(f.network, false), false),
               CoreError);
  EXPECT_EQ(counting.calls["mamba_selective_scan"], 0);
}

// An out_proj must give back the input's 64 values per position; one row
// would otherwise be broadcast into all of them.
class OutProjRows : public ::testing::TestWithParam<int64_t> {};

TEST_P(OutProjRows, OfAnotherCountAreRefusedNamingTheWeight) {
  TensorMap weights = smallWeights(34);
  const std::string key = std::string(kForward) + ".out_proj.weight";
  const int64_t inner = weights[key].size(1);
  weights[key] = at::randn({GetParam(), inner});
  Fixture f(weights);
  const MambaDirectionWeights w = direction(f.network, false);
  try {
    mambaLayer(fusedKernels(processVectorWidth()), at::randn({2, 5, 64}), w, false);
    FAIL() << "an out_proj of " << GetParam() << " rows must be refused";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find(key), std::string::npos) << error.payload();
    EXPECT_NE(error.payload().find("[2, 5, 64]"), std::string::npos) << error.payload();
  }
}

INSTANTIATE_TEST_SUITE_P(MambaLayer, OutProjRows, ::testing::Values(1, 32, 65));

TEST(MambaStage, ThirtyTwoWideOutputProjectionIsRefusedBeforeTheMerge) {
  TensorMap weights = smallWeights(29);
  weights["TSMamba.0.time_mamba.output_proj.weight"] = at::randn({32, 128});
  weights["TSMamba.0.time_mamba.output_proj.bias"] = at::randn({32});
  const ReUseNetwork network(weights, at::kFloat);
  nettest::CountingKernels counting;
  const KernelSet kernels = counting.set();
  const Evaluate evaluate = defaultEvaluate();
  InferenceOps ops(network, kernels, fastestDenseLayout(processVectorWidth()), evaluate);
  try {
    structure::stage(ops, at::randn({1, 3, 6, 64}), network.tensors().blocks.at(0).time);
    FAIL() << "a 32-wide merge must be refused";
  } catch (const CoreError& error) {
    EXPECT_NE(error.payload().find("TSMamba.0.time_mamba.output_proj.weight"), std::string::npos);
    EXPECT_NE(error.payload().find("[32, 128]"), std::string::npos) << error.payload();
  }
  EXPECT_EQ(counting.calls["mamba_selective_scan"], 2);  // both directions ran
  EXPECT_EQ(counting.calls["bias_layer_norm_residual"], 0);
}

// The stage folds each direction's out_proj and residual into the merge's
// weight. It must give what merging the two layers' outputs gives when done
// as written: concatenated, multiplied, biased, normalised, plus the input.
// Its result lays out the 2 x 3 sequences of 6 positions positions first.
TEST(MambaStage, FoldedMergeEqualsMergingTheLayerOutputs) {
  const TensorMap weights = smallWeights(36);
  Fixture f(weights);
  const std::string prefix = "TSMamba.0.time_mamba";
  at::manual_seed(37);
  const at::Tensor s = at::randn({2, 3, 6, 64});
  const at::Tensor sequences = s.reshape({6, 6, 64});
  const at::Tensor forward = mambaLayer(composedKernels(), sequences, direction(f.network, false), false);
  const at::Tensor backward = mambaLayer(composedKernels(), sequences, direction(f.network, true), true);
  const at::Tensor merged = at::linear(at::cat({forward, backward}, -1), weights.at(prefix + ".output_proj.weight"),
                                       weights.at(prefix + ".output_proj.bias"));
  const at::Tensor expected = (at::layer_norm(merged, {64}, weights.at(prefix + ".norm.weight"),
                                              weights.at(prefix + ".norm.bias"), 1e-5) +
                               sequences)
                                  .view({2, 3, 6, 64});
  const at::Tensor stage = structure::stage(f.ops, s, f.network.tensors().blocks.at(0).time);
  ASSERT_EQ(stage.sizes(), at::IntArrayRef({2, 6, 3, 64}));
  EXPECT_TRUE(stage.is_contiguous());
  const at::Tensor laidOut = stage.transpose(1, 2);
  EXPECT_TRUE(at::allclose(laidOut, expected, 1e-4, 1e-5)) << (laidOut - expected).abs().max().item<float>();
}

TEST(MambaStage, RefusalReachesTheCallerThroughTheForwardPass) {
  TensorMap weights = generateWeights(nettest::smallConfig(2), 30);
  weights["TSMamba.1.freq_mamba.backward_blocks.A_log"] = at::zeros({24, 8});
  const ReUseNetwork network(weights, at::kFloat);
  const nettest::SpectrumInput in = nettest::randomSpectrum(12, 5, 31);
  EXPECT_THROW(network.forwardPass(in.magnitude, in.phase, 2, defaultEvaluate()), CoreError);
}

// A block keeps [B, T2, F2, 64], and each batch element is its own: running the
// batch together equals running its elements one by one.
TEST(TsBlock, KeepsTheShapeAndTheBatchElementsApart) {
  Fixture f(smallWeights(32));
  at::manual_seed(33);
  const at::Tensor x = at::randn({2, 5, 9, 64});
  const at::Tensor together = structure::timeFrequencyBlock(f.ops, x, f.network.tensors().blocks.at(0));
  ASSERT_EQ(together.sizes(), x.sizes());
  for (int64_t b = 0; b < 2; ++b) {
    const at::Tensor alone =
        structure::timeFrequencyBlock(f.ops, x.narrow(0, b, 1).contiguous(), f.network.tensors().blocks.at(0));
    const double difference = (together.narrow(0, b, 1) - alone).abs().max().item<double>();
    EXPECT_LE(difference, 1e-4) << "element " << b;
  }
}

// With one stage made position-wise (its out_proj zero in both directions, so
// each direction returns its input and the merge mixes channels only), a change
// at one (frame, bin) spreads only along the other stage's axis: the time stage
// along the frames of its bin, the frequency stage along the bins of its frame.
class StageAxis : public ::testing::TestWithParam<bool> {};

TEST_P(StageAxis, SpreadsAlongItsOwnAxisOnly) {
  const bool timeStageActive = GetParam();
  TensorMap weights = smallWeights(34);
  const std::string silenced = timeStageActive ? "TSMamba.0.freq_mamba." : "TSMamba.0.time_mamba.";
  for (const char* direction : {"forward_blocks", "backward_blocks"}) {
    weights[silenced + direction + ".out_proj.weight"].zero_();
  }
  Fixture f(weights);
  at::manual_seed(35);
  const at::Tensor x = at::randn({1, 6, 5, 64});
  at::Tensor changed = x.clone();
  changed[0][2][3] += 1.0f;
  const at::Tensor diff = (structure::timeFrequencyBlock(f.ops, changed, f.network.tensors().blocks.at(0)) -
                           structure::timeFrequencyBlock(f.ops, x, f.network.tensors().blocks.at(0)))
                              .abs()
                              .sum(3)[0];
  for (int64_t t = 0; t < 6; ++t) {
    for (int64_t bin = 0; bin < 5; ++bin) {
      const bool reaches = timeStageActive ? bin == 3 : t == 2;
      EXPECT_EQ(diff[t][bin].item<float>() > 0.0f, reaches) << "frame " << t << " bin " << bin;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TimeOrFrequency, StageAxis, ::testing::Bool());

}  // namespace
