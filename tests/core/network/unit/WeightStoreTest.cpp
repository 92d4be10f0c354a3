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
    ReUseNetwork network(dir.file("absent.safetensors"), at::kFloat);
    FAIL() << "no error";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("absent.safetensors"), std::string::npos);
  }
}

// A stage is an identity when its norm's scale and shift hold zeros only:
// either of them alone is not enough, a NaN is no zero, and a norm without
// its shift (a file the pass will refuse) is never taken for one.
TEST(WeightStoreTest, IdentityStagesAreThoseWithAZeroNormScaleAndShift) {
  const std::string stage = "TSMamba.2.freq_mamba";
  struct Case {
    const char* what;
    at::Tensor scale, shift;  // an undefined shift is left out of the file
    bool identity;
  };
  const auto zerosBut = [](int64_t index, float value) {
    at::Tensor t = at::zeros({64});
    t[index] = value;
    return t;
  };
  const at::Tensor zeros = at::zeros({64}), negativeZeros = at::full({64}, -0.0);
  const at::Tensor oneNaN = zerosBut(5, NAN), oneSmall = zerosBut(63, 1e-4f);
  for (const Case& c : {Case{"zeros", zeros, zeros, true}, Case{"negative zeros", negativeZeros, zeros, true},
                        Case{"a small scale", oneSmall, zeros, false}, Case{"a small shift", zeros, oneSmall, false},
                        Case{"a NaN", oneNaN, zeros, false}, Case{"no shift", zeros, at::Tensor(), false}}) {
    TensorMap raw{{stage + ".norm.weight", c.scale}, {"TSMamba.2.time_mamba.norm.weight", at::randn({64})}};
    if (c.shift.defined()) raw.emplace(stage + ".norm.bias", c.shift);
    for (const at::ScalarType dtype : {at::kFloat, at::kHalf}) {
      const ReUseNetwork network(raw, dtype);
      EXPECT_EQ(network.isIdentityStage(stage), c.identity) << c.what;
      EXPECT_FALSE(network.isIdentityStage("TSMamba.2.time_mamba")) << c.what;
    }
  }
}

TEST(WeightStoreTest, DepthwiseKernelsLoseTheirMiddleAxis) {
  const at::Tensor raw = at::randn({8, 1, 4}).to(at::kHalf);
  const ReUseNetwork network({{"TSMamba.0.time_mamba.forward_blocks.conv1d.weight", raw}}, at::kFloat);
  const at::Tensor& stored = network.weight("TSMamba.0.time_mamba.forward_blocks.conv1d.weight");
  EXPECT_EQ(stored.sizes(), (at::IntArrayRef{8, 4}));
  EXPECT_EQ(stored.scalar_type(), at::kFloat);
  EXPECT_TRUE(at::equal(stored, raw.to(at::kFloat).reshape({8, 4})));
}

TEST(WeightStoreTest, ConvolutionKernelsBecomeChannelsLast) {
  const at::Tensor raw = at::randn({16, 2, 3, 3});
  const ReUseNetwork network({{"dense_encoder.dense_conv_1.0.weight", raw}}, at::kFloat);
  const at::Tensor& stored = network.weight("dense_encoder.dense_conv_1.0.weight");
  ASSERT_EQ(stored.sizes(), (at::IntArrayRef{16, 3, 3, 2}));
  EXPECT_TRUE(stored.is_contiguous());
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
  const ReUseNetwork network({{"a.bias", at::randn({5})}, {"b.weight", at::randn({5, 7})}, {"c", at::randn({})}},
                             at::kFloat);
  EXPECT_EQ(network.weight("a.bias").sizes(), (at::IntArrayRef{5}));
  EXPECT_EQ(network.weight("b.weight").sizes(), (at::IntArrayRef{5, 7}));
  EXPECT_EQ(network.weight("c").dim(), 0);
}

// A weight folded from others is made on its first use only, for the network
// and its copies (each chunk's pass asks again), and a failed making leaves
// nothing behind that a later request would take for the weight.
TEST(WeightStoreTest, DerivedWeightsAreMadeOnceAndSharedByCopies) {
  const ReUseNetwork network({{"b.weight", at::randn({5, 7})}}, at::kFloat);
  int made = 0;
  const auto make = [&] {
    ++made;
    return network.weight("b.weight") * 2;
  };
  const at::Tensor first = network.derived("b.weight, doubled", make)();
  const ReUseNetwork copy = network;
  const at::Tensor again = copy.derived("b.weight, doubled", make)();
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(first.is_same(again));
  EXPECT_TRUE(at::equal(first, network.weight("b.weight") * 2));
}

TEST(WeightStoreTest, ADerivedWeightThatFailsIsMadeAgainNextTime) {
  const ReUseNetwork network({{"b.weight", at::randn({5, 7})}}, at::kFloat);
  const auto failing = []() -> at::Tensor { throw CoreError(CoreError::Kind::caught, "weights do not fit"); };
  EXPECT_THROW(network.derived("folded", failing)(), CoreError);
  const at::Tensor made = network.derived("folded", [&] { return network.weight("b.weight") + 1; })();
  EXPECT_TRUE(at::equal(made, network.weight("b.weight") + 1));
}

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
  const at::Tensor raw = at::randn({4, 8}).to(stored);
  const ReUseNetwork network({{name, raw}}, dtype);
  EXPECT_EQ(network.weight(name).scalar_type(), expected);
  EXPECT_TRUE(at::allclose(network.weight(name).to(at::kDouble), raw.to(expected).to(at::kDouble)));
  EXPECT_EQ(network.dtype(), dtype);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WeightStoreTypeTest,
    ::testing::Values(TypeCase{"TSMamba.0.time_mamba.forward_blocks.A_log", at::kFloat, at::kHalf, at::kFloat},
                      TypeCase{"TSMamba.3.freq_mamba.backward_blocks.D", at::kFloat, at::kBFloat16, at::kFloat},
                      TypeCase{"TSMamba.1.time_mamba.forward_blocks.dt_proj.bias", at::kDouble, at::kFloat,
                               at::kDouble},
                      TypeCase{"TSMamba.0.time_mamba.forward_blocks.dt_proj.weight", at::kHalf, at::kFloat,
                               at::kFloat},
                      TypeCase{"mask_decoder.final_conv.weight", at::kHalf, at::kFloat, at::kFloat},
                      TypeCase{"TSMamba.0.x.D.weight", at::kFloat, at::kHalf, at::kHalf},
                      TypeCase{"layer.A_log_scale", at::kFloat, at::kHalf, at::kHalf},
                      TypeCase{"plain.D", at::kHalf, at::kFloat, at::kHalf}));

TEST(WeightStoreTest, HalfPrecisionFilesLoadAndConvert) {
  TempDir dir;
  NetworkConfig config = nettest::smallConfig(1);
  config.dtype = at::kHalf;
  TensorMap weights = generateWeights(config, 4);
  const std::string taps = "TSMamba.0.time_mamba.forward_blocks.conv1d.weight";
  const std::string lifting = "dense_encoder.dense_conv_1.0.weight";
  const std::string aLog = "TSMamba.0.time_mamba.forward_blocks.A_log";
  weights[lifting] = weights[lifting].to(at::kBFloat16);
  weights[aLog] = weights[aLog].to(at::kBFloat16);
  writeSafetensors(dir.file("w.safetensors"), weights);

  const ReUseNetwork network(dir.file("w.safetensors"), at::kFloat);
  EXPECT_EQ(network.weights().size(), weights.size());
  EXPECT_TRUE(at::equal(network.weight(taps), weights[taps].to(at::kFloat).reshape({24, 4})));
  EXPECT_TRUE(at::equal(network.weight(lifting), weights[lifting].to(at::kFloat).permute({0, 2, 3, 1})));
  EXPECT_EQ(network.weight(aLog).scalar_type(), at::kBFloat16);
  EXPECT_TRUE(at::equal(network.weight(aLog), weights[aLog]));
}

TEST(WeightStoreTest, AThreeDimensionalWeightWithAWideMiddleAxisIsRefused) {
  try {
    ReUseNetwork network({{"ok.weight", at::randn({3})}, {"bad.conv1d.weight", at::randn({8, 2, 4})}}, at::kFloat);
    FAIL() << "accepted";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find("bad.conv1d.weight"), std::string::npos) << error.payload();
    EXPECT_NE(error.payload().find("[8, 2, 4]"), std::string::npos) << error.payload();
  }
}

TEST(WeightStoreTest, ATruncatedFileIsACaughtError) {
  TempDir dir;
  writeSafetensors(dir.file("ok.safetensors"), {{"x", at::ones({2})}});
  const std::string bytes = testsupport::readFile(dir.file("ok.safetensors"));
  testsupport::writeFile(dir.file("short.safetensors"), bytes.substr(0, bytes.size() - 1));
  try {
    ReUseNetwork network(dir.file("short.safetensors"), at::kFloat);
    FAIL() << "accepted";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_EQ(error.description().rfind("caught(\"cannot read weights file ", 0), 0u) << error.description();
  }
}

TEST(WeightStoreTest, AMissingWeightIsAnErrorNamingIt) {
  const ReUseNetwork network({{"present.weight", at::ones({2})}}, at::kFloat);
  const std::string name = "TSMamba.29.freq_mamba.forward_blocks.in_proj.weight";
  try {
    network.weight(name);
    FAIL() << "found a weight that is not there";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::missingWeight);
    EXPECT_EQ(error.payload(), name);
    EXPECT_EQ(error.description(), "missing weight " + name);
  }
  EXPECT_EQ(network.weight("present.weight").sizes(), (at::IntArrayRef{2}));
}

}  // namespace
