/*
 * Checks how ReUseNetwork takes in its weights, from a file path or from a ready TensorMap. The
 * path's extension is judged before the file is touched; the tensors read are then given their
 * layout and element type and bound to fields. The tests upset one of these steps at a time and
 * look at the CoreError, or read the result through tensors() and weights(). Many start from
 * smallNetwork's complete set and replace, add or remove an entry, since a map with a weight too
 * few or too many is refused. Derived weights are asked for by key, and copies of a network share
 * them.
 */
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/chunks/CoreError.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/Safetensors.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

struct ExtensionCase {
  const char* file;       // inside a fresh directory; none of them exists
  const char* extension;  // what the error must carry
};

void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.file; }

class WeightStoreExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

// None of these files exists, so an unknown-extension error proves the check
// came before any file access.
TEST_P(WeightStoreExtensionTest, OnlyTheExactExtensionIsAccepted) {
  TempDir dir;
  const std::string path = dir.file(GetParam().file);
  try {
    ReUseNetwork network(path, at::kFloat);
    FAIL() << "accepted " << path;
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::unknownExtension);
    EXPECT_EQ(error.payload(), GetParam().extension);
    EXPECT_EQ(error.description(), "unknownExtension(\"" + std::string(GetParam().extension) + "\")");
  }
}

// Only what follows the last dot of the file name counts: w.safetensors.bak gives bak, and the dot
// in dir.safetensors/weights belongs to the directory, so that path has no extension, as has one
// ending in a bare dot.
INSTANTIATE_TEST_SUITE_P(Paths, WeightStoreExtensionTest,
                         ::testing::Values(ExtensionCase{"w.SAFETENSORS", "SAFETENSORS"},
                                           ExtensionCase{"w.Safetensors", "Safetensors"},
                                           ExtensionCase{"w.bin", "bin"}, ExtensionCase{"weights", ""},
                                           ExtensionCase{"weights.", ""},
                                           ExtensionCase{"w.safetensors.bak", "bak"},
                                           ExtensionCase{"dir.safetensors/weights", ""}));

TEST(WeightStoreTest, AMissingFileWithTheRightExtensionIsACaughtError) {
  TempDir dir;
  try {
    // The extension passes, so the error comes from the later attempt to read and has the kind
    // caught, not unknownExtension.
    ReUseNetwork network(dir.file("absent.safetensors"), at::kFloat);
    FAIL() << "no error";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("absent.safetensors"), std::string::npos);
  }
}

// A small network's weights, every one of them there.
TensorMap smallNetwork(int blocks = 3) { return generateWeights(nettest::smallConfig(blocks), 5); }

// A stage is an identity when its norm's scale and shift hold zeros only:
// either of them alone is not enough, and a NaN is no zero.
TEST(WeightStoreTest, IdentityStagesAreThoseWithAZeroNormScaleAndShift) {
  const std::string stage = "TSMamba.2.freq_mamba";
  struct Case {
    const char* what;
    at::Tensor scale, shift;
    bool identity;
  };
  const auto zerosBut = [](int64_t index, float value) {
    at::Tensor t = at::zeros({64});
    t[index] = value;
    return t;
  };
  // Minus zero equals zero but has its sign bit set, so a stage test on raw bytes would give the
  // wrong answer for it.
  const at::Tensor zeros = at::zeros({64}), negativeZeros = at::full({64}, -0.0);
  // The small value sits at the last index, 63, where a scan that stops early would miss it. 1e-4
  // is also within half precision's range, so it is still not zero after the conversion to kHalf.
  const at::Tensor oneNaN = zerosBut(5, NAN), oneSmall = zerosBut(63, 1e-4f);
  for (const Case& c : {Case{"zeros", zeros, zeros, true}, Case{"negative zeros", negativeZeros, zeros, true},
                        Case{"a small scale", oneSmall, zeros, false}, Case{"a small shift", zeros, oneSmall, false},
                        Case{"a NaN", oneNaN, zeros, false}}) {
    TensorMap raw = smallNetwork();
    raw[stage + ".norm.weight"] = c.scale;
    raw[stage + ".norm.bias"] = c.shift;
    for (const at::ScalarType dtype : {at::kFloat, at::kHalf}) {
      const ReUseNetwork network(raw, dtype);
      EXPECT_EQ(ReUseNetwork::isIdentityStage(network.tensors().blocks.at(2).frequency), c.identity) << c.what;
      // The same block's time stage keeps its generated norm, so the change must not reach it.
      EXPECT_FALSE(ReUseNetwork::isIdentityStage(network.tensors().blocks.at(2).time)) << c.what;
    }
  }
}

TEST(WeightStoreTest, DepthwiseKernelsLoseTheirMiddleAxis) {
  TensorMap weights = smallNetwork();
  const at::Tensor raw = at::randn({24, 1, 4}).to(at::kHalf);
  weights["TSMamba.0.time_mamba.forward_blocks.conv1d.weight"] = raw;
  const ReUseNetwork network(weights, at::kFloat);
  const at::Tensor& stored = network.tensors().blocks.at(0).time.forward.convWeight;
  EXPECT_EQ(stored.sizes(), (at::IntArrayRef{24, 4}));
  EXPECT_EQ(stored.scalar_type(), at::kFloat);
  EXPECT_TRUE(at::equal(stored, raw.to(at::kFloat).reshape({24, 4})));
}

TEST(WeightStoreTest, ConvolutionKernelsBecomeChannelsLast) {
  // No blocks are needed, as the lifting convolution lies in the encoder. Setting 16 channels and
  // a 3 by 3 kernel fixes the raw shape at [16, 2, 3, 3].
  NetworkConfig config = nettest::smallConfig(0);
  config.liftingChannels = 16;
  config.liftingKernel = {3, 3};
  TensorMap weights = generateWeights(config, 6);
  const at::Tensor raw = at::randn({16, 2, 3, 3});
  weights["dense_encoder.dense_conv_1.0.weight"] = raw;
  const ReUseNetwork network(weights, at::kFloat);
  const at::Tensor& stored = network.tensors().encoder.lifting.conv;
  ASSERT_EQ(stored.sizes(), (at::IntArrayRef{16, 3, 3, 2}));
  // A permuted view would have the right shape but fail this: the values must really be moved into
  // the new order.
  EXPECT_TRUE(stored.is_contiguous());
  // Height and width are both 3, so the shape alone cannot show them swapped; the elements can.
  // Output channels 0, 7 and 15 stand for the first, a middle and the last.
  for (int o : {0, 7, 15}) {
    for (int i = 0; i < 2; ++i) {
      for (int h = 0; h < 3; ++h) {
        for (int w = 0; w < 3; ++w) {
          ASSERT_EQ(stored[o][h][w][i].item<float>(), raw[o][i][h][w].item<float>());
        }
      }
    }
  }
}

TEST(WeightStoreTest, OtherShapesAreKept) {
  const TensorMap raw = smallNetwork();
  const ReUseNetwork network(raw, at::kFloat);
  const StageWeights& stage = network.tensors().blocks.at(1).frequency;
  EXPECT_EQ(stage.outputBias.sizes(), raw.at("TSMamba.1.freq_mamba.output_proj.bias").sizes());
  EXPECT_EQ(stage.outputProj.sizes(), raw.at("TSMamba.1.freq_mamba.output_proj.weight").sizes());
  EXPECT_EQ(stage.forward.xProj.sizes(), raw.at("TSMamba.1.freq_mamba.forward_blocks.x_proj.weight").sizes());
}

// A weight folded from others is made on its first use only, for the network
// and its copies (each chunk's pass asks again), and a failed making leaves
// nothing behind that a later request would take for the weight.
TEST(WeightStoreTest, DerivedWeightsAreMadeOnceAndSharedByCopies) {
  const ReUseNetwork network(smallNetwork(), at::kFloat);
  const at::Tensor& matrix = network.tensors().blocks.at(0).time.outputProj;
  int made = 0;
  const auto make = [&] {
    ++made;
    return matrix * 2;
  };
  const at::Tensor first = network.derived("output_proj, doubled", make)();
  const ReUseNetwork copy = network;
  // The copy uses the same key and finds what the first network made. The is_same check below
  // compares the tensor objects, as equal values could also come from a second making.
  const at::Tensor again = copy.derived("output_proj, doubled", make)();
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(first.is_same(again));
  EXPECT_TRUE(at::equal(first, matrix * 2));
}

TEST(WeightStoreTest, ADerivedWeightThatFailsIsMadeAgainNextTime) {
  const ReUseNetwork network(smallNetwork(), at::kFloat);
  const at::Tensor& matrix = network.tensors().blocks.at(0).time.outputProj;
  // The return type is written out because a body that only throws would be deduced as void.
  const auto failing = []() -> at::Tensor { throw CoreError(CoreError::Kind::caught, "weights do not fit"); };
  EXPECT_THROW(network.derived("folded", failing)(), CoreError);
  // Same key as the failed request: had the failure been stored, this maker would not run.
  const at::Tensor made = network.derived("folded", [&] { return matrix + 1; })();
  EXPECT_TRUE(at::equal(made, matrix + 1));
}

// A weight's name, its element type in the raw map, the type asked of the network and the type the
// weight must end up with.
struct TypeCase {
  const char* name;
  at::ScalarType stored;
  at::ScalarType dtype;
  at::ScalarType expected;
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name << " stored as " << c.stored; }

class WeightStoreTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WeightStoreTypeTest, StateSpaceParametersKeepTheirStoredType) {
  const auto& [name, stored, dtype, expected] = GetParam();
  // Four blocks, since one case names a weight in TSMamba.3.
  TensorMap weights = smallNetwork(4);
  const at::Tensor raw = at::randn(weights.at(name).sizes()).to(stored);
  weights[name] = raw;
  const ReUseNetwork network(weights, dtype);
  EXPECT_EQ(network.weights().at(name).scalar_type(), expected);
  // Convolution kernels are stored channels-last.
  const at::Tensor laidOut = raw.dim() == 4 ? raw.permute({0, 2, 3, 1}) : raw;
  // allclose wants both sides in one type, hence double. The raw side first goes through the
  // expected type, so that it has the same rounding as the stored weight, as when a float is
  // narrowed to half.
  EXPECT_TRUE(at::allclose(network.weights().at(name).to(at::kDouble), laidOut.to(expected).to(at::kDouble)));
  EXPECT_EQ(network.dtype(), dtype);
}

// A_log, D and dt_proj.bias keep the type they came in, even double in a float network. The
// dt_proj.weight, final_conv.weight, conv1d.bias and norm.bias cases take the network's type:
// conv1d.bias goes from float to half.
INSTANTIATE_TEST_SUITE_P(
    Names, WeightStoreTypeTest,
    ::testing::Values(TypeCase{"TSMamba.0.time_mamba.forward_blocks.A_log", at::kFloat, at::kHalf, at::kFloat},
                      TypeCase{"TSMamba.3.freq_mamba.backward_blocks.D", at::kFloat, at::kBFloat16, at::kFloat},
                      TypeCase{"TSMamba.1.time_mamba.forward_blocks.dt_proj.bias", at::kDouble, at::kFloat,
                               at::kDouble},
                      TypeCase{"TSMamba.0.time_mamba.forward_blocks.dt_proj.weight", at::kHalf, at::kFloat,
                               at::kFloat},
                      TypeCase{"mask_decoder.final_conv.weight", at::kHalf, at::kFloat, at::kFloat},
                      TypeCase{"TSMamba.2.freq_mamba.backward_blocks.conv1d.bias", at::kFloat, at::kHalf, at::kHalf},
                      TypeCase{"TSMamba.1.time_mamba.norm.bias", at::kHalf, at::kFloat, at::kFloat}));

TEST(WeightStoreTest, HalfPrecisionFilesLoadAndConvert) {
  TempDir dir;
  NetworkConfig config = nettest::smallConfig(1);
  config.dtype = at::kHalf;
  TensorMap weights = generateWeights(config, 4);
  const std::string taps = "TSMamba.0.time_mamba.forward_blocks.conv1d.weight";
  const std::string lifting = "dense_encoder.dense_conv_1.0.weight";
  const std::string aLog = "TSMamba.0.time_mamba.forward_blocks.A_log";
  // One weight that will be converted and one that keeps its type are stored as bfloat16, so the
  // file mixes two 16-bit types.
  weights[lifting] = weights[lifting].to(at::kBFloat16);
  weights[aLog] = weights[aLog].to(at::kBFloat16);
  writeSafetensors(dir.file("w.safetensors"), weights);

  const ReUseNetwork network(dir.file("w.safetensors"), at::kFloat);
  EXPECT_EQ(network.weights().size(), weights.size());
  const MambaDirectionWeights& direction = network.tensors().blocks.at(0).time.forward;
  EXPECT_TRUE(at::equal(direction.convWeight, weights[taps].to(at::kFloat).reshape({24, 4})));
  EXPECT_TRUE(
      at::equal(network.tensors().encoder.lifting.conv, weights[lifting].to(at::kFloat).permute({0, 2, 3, 1})));
  EXPECT_EQ(direction.aLog.scalar_type(), at::kBFloat16);
  EXPECT_TRUE(at::equal(direction.aLog, weights[aLog]));
}

TEST(WeightStoreTest, AThreeDimensionalWeightWithAWideMiddleAxisIsRefused) {
  try {
    TensorMap weights = smallNetwork();
    // The middle axis can be dropped when its extent is 1, as in [24, 1, 4]. Here it is 2, and
    // both halves hold values, so the load has to stop and give the weight's name and shape.
    weights["TSMamba.0.time_mamba.forward_blocks.conv1d.weight"] = at::randn({8, 2, 4});
    ReUseNetwork network(weights, at::kFloat);
    FAIL() << "accepted";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("TSMamba.0.time_mamba.forward_blocks.conv1d.weight"), std::string::npos)
        << error.payload();
    EXPECT_NE(error.payload().find("[8, 2, 4]"), std::string::npos) << error.payload();
  }
}

TEST(WeightStoreTest, ATruncatedFileIsACaughtError) {
  TempDir dir;
  writeSafetensors(dir.file("ok.safetensors"), {{"x", at::ones({2})}});
  const std::string bytes = testsupport::readFile(dir.file("ok.safetensors"));
  // The two floats take 8 bytes and one is cut off, so the range in the header ends past the 7
  // that are left.
  testsupport::writeFile(dir.file("short.safetensors"), bytes.substr(0, bytes.size() - 1));
  try {
    ReUseNetwork network(dir.file("short.safetensors"), at::kFloat);
    FAIL() << "accepted";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(error.description().rfind("caught(\"cannot read weights file ", 0), 0u) << error.description();
  }
}

// The network's weights are bound to their fields when it is made: one
// missing, or one the network does not have, is an error then, naming it.
TEST(WeightStoreTest, AMissingWeightIsAnErrorNamingIt) {
  // The missing weight is in the last of 30 blocks, number 29, so the name reported has to carry
  // the right two-digit index.
  TensorMap weights = smallNetwork(30);
  const std::string name = "TSMamba.29.freq_mamba.forward_blocks.in_proj.weight";
  weights.erase(name);
  try {
    ReUseNetwork network(weights, at::kFloat);
    FAIL() << "made a network without " << name;
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::missingWeight);
    EXPECT_EQ(error.payload(), name);
    EXPECT_EQ(error.description(), "missing weight " + name);
  }
}

TEST(WeightStoreTest, AWeightTheNetworkLacksIsAnErrorNamingIt) {
  TensorMap weights = smallNetwork();
  weights["TSMamba.0.time_mamba.extra.weight"] = at::ones({2});
  try {
    ReUseNetwork network(weights, at::kFloat);
    FAIL() << "made a network with a weight it does not have";
  } catch (const CoreError& error) {
    // A surplus name has the kind caught, where an absent one has missingWeight.
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("TSMamba.0.time_mamba.extra.weight"), std::string::npos) << error.payload();
  }
}

}  // namespace
