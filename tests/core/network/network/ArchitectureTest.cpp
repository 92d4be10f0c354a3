/*
 * Checks that a weights map and a network configuration determine each other. Maps are generated
 * from small configurations and given to the checks directly; one is also written to disk and
 * loaded through the network's constructor. The later tests damage one or two entries at a time,
 * by shape, name, absence or element type, and read from the CoreError which tensor is blamed. The
 * last two go through the binding table, which joins tensor names to the fields of the bound
 * weights.
 */
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/chunks/CoreError.h"
#include "core/network/Architecture.h"
#include "core/network/NetworkTestSupport.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "support/TestSupport.h"

namespace {

// Inner width, convolution length and step rank count only when there are blocks, so two
// configurations without blocks are equal even if they differ there. Testing a's block count is
// enough, because the counts have already been found equal by then.
bool sameConfig(const NetworkConfig& a, const NetworkConfig& b) {
  auto kernel = [](const KernelSize& k) { return std::vector<int64_t>{k.height, k.width}; };
  return a.liftingChannels == b.liftingChannels && a.denseChannels == b.denseChannels &&
         a.upChannels == b.upChannels && a.headChannels == b.headChannels &&
         kernel(a.liftingKernel) == kernel(b.liftingKernel) && kernel(a.stridedKernel) == kernel(b.stridedKernel) &&
         kernel(a.subPixelKernel) == kernel(b.subPixelKernel) && kernel(a.headKernel) == kernel(b.headKernel) &&
         a.blockCount == b.blockCount && a.dtype == b.dtype &&
         (a.blockCount == 0 || (a.innerWidth == b.innerWidth && a.convLength == b.convLength &&
                                a.stepRank == b.stepRank));
}

// Whether the weights still define `config` (a changed tensor may be one of
// those that define it).
bool keepsConfig(const TensorMap& weights, const NetworkConfig& config) {
  try {
    return sameConfig(configOfWeights(weights, "w.safetensors"), config);
  } catch (const CoreError&) {
    // Weights from which no configuration can be read do not keep the old one either, so the
    // caller then drops its stricter checks on the message.
    return false;
  }
}

// The lifting and head kernels are one high and three wide, so reading a file back with height and
// width swapped would give {3, 1} and fail the comparison.
NetworkConfig withKernels(NetworkConfig c) {
  c.liftingKernel = {1, 3};
  c.stridedKernel = {3, 3};
  c.subPixelKernel = {3, 3};
  c.headKernel = {1, 3};
  return c;
}

// Only the element type changes. sameConfig compares it, so the round trip also shows that the
// type is read from the tensors.
NetworkConfig halfPrecision(NetworkConfig c) {
  c.dtype = at::kHalf;
  return c;
}

TEST(Architecture, AGeneratedFileIsReadBackAsTheConfigurationItWasMadeWith) {
  const std::vector<NetworkConfig> configs = {referenceConfig(), nettest::smallConfig(0), nettest::smallConfig(3),
                                              withKernels(nettest::smallConfig(2)),
                                              halfPrecision(nettest::smallConfig(1))};
  // checkWeights returns the configuration it found and throws on a refusal, so an error here
  // fails the test as surely as a differing configuration does.
  for (const NetworkConfig& config : configs) {
    const TensorMap weights = generateWeights(config, 5);
    EXPECT_EQ(weights.size(), networkTensors(config).size());
    EXPECT_TRUE(sameConfig(checkWeights(weights, "w.safetensors"), config))
        << "C1 " << config.liftingChannels << ", blocks " << config.blockCount;
  }
}

// Each tensor in turn given a shape its configuration cannot have. Tensors
// that define the configuration make another tensor disagree with it (or make
// a whole network of another configuration); every other one is named
// itself, with both shapes.
TEST(Architecture, EveryWrongShapeIsRefusedWithTheTensorAndBothShapes) {
  const TensorMap weights = generateWeights(nettest::smallConfig(2), 23);
  const std::vector<std::function<at::Tensor(const at::Tensor&)>> distortions = {
      [](const at::Tensor& w) {
        // The last axis grows by one: a tensor of shape [8, 24] is joined with zeros of shape [8,
        // 1] and becomes [8, 25]. The other two distortions change the number of axes instead.
        std::vector<int64_t> extra = w.sizes().vec();
        extra.back() = 1;
        return at::cat({w, at::zeros(extra, w.options())}, -1);
      },
      [](const at::Tensor& w) { return w.unsqueeze(0); },
      [](const at::Tensor& w) { return at::ones({}, w.options()); },
  };
  const NetworkConfig config = configOfWeights(weights, "w.safetensors");
  for (const auto& [name, weight] : weights) {
    for (const auto& distort : distortions) {
      // The distorted tensor replaces an entry of this copy only, so `weights` is intact for the
      // next round and exactly one tensor is wrong at a time.
      TensorMap changed = weights;
      changed[name] = distort(weight);
      const std::string wrongShape = c10::str(changed[name].sizes());
      try {
        // Only as a whole network of another configuration (a kernel of
        // another width, say).
        EXPECT_FALSE(sameConfig(checkWeights(changed, "w.safetensors"), config))
            << name << " " << wrongShape << " was accepted";
      } catch (const CoreError& error) {
        const std::string message = error.what();
        EXPECT_EQ(error.kind(), CoreError::Kind::caught) << message;
        EXPECT_NE(message.find("w.safetensors"), std::string::npos) << message;
        EXPECT_NE(message.find("has shape"), std::string::npos) << message;
        // While the configuration still reads the same, only the changed tensor can be at odds
        // with it, so the message must name it with the wrong and the expected shape. Otherwise
        // the blame may fall on another tensor, and only the file name and the words "has shape"
        // are required.
        if (keepsConfig(changed, config)) {
          // The space after the name keeps a longer name that merely begins with this one from
          // matching.
          EXPECT_NE(message.find("weight " + name + " "), std::string::npos) << message;
          EXPECT_NE(message.find(wrongShape), std::string::npos) << message;
          EXPECT_NE(message.find(c10::str(weight.sizes())), std::string::npos) << message;
        }
      }
    }
  }
}

TEST(Architecture, RefusesAnUnknownTensorAMissingOneAndAnElementTypeItCannotRead) {
  const TensorMap weights = generateWeights(nettest::smallConfig(1), 3);
  const std::string kept = "TSMamba.0.freq_mamba.output_proj.bias";
  struct Case {
    const char* title;
    std::function<void(TensorMap&)> change;
    CoreError::Kind kind;
    std::string named;
  };
  // The lambdas that use `kept` capture it by reference, so it has to outlive this list. Removing
  // a tensor that defines the configuration must be reported as a missing weight, just like
  // removing any other.
  const std::vector<Case> cases = {
      {"an unknown name", [](TensorMap& w) { w["TSMamba.0.extra.weight"] = at::ones({2}); }, CoreError::Kind::caught,
       "TSMamba.0.extra.weight"},
      {"a tensor missing", [&](TensorMap& w) { w.erase(kept); }, CoreError::Kind::missingWeight, kept},
      {"a defining tensor missing", [](TensorMap& w) { w.erase("dense_encoder.dense_conv_1.0.weight"); },
       CoreError::Kind::missingWeight, "dense_encoder.dense_conv_1.0.weight"},
      {"double precision", [&](TensorMap& w) { w[kept] = w[kept].to(at::kDouble); }, CoreError::Kind::caught,
       kept},
  };
  for (const Case& c : cases) {
    TensorMap changed = weights;
    c.change(changed);
    try {
      checkWeights(changed, "w.safetensors");
      // This records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.title << " was accepted";
    } catch (const CoreError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.title;
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << c.title << ": " << error.what();
    }
  }
}

TEST(Architecture, AFileIsCheckedWhenLoadedBeforeAnyPassRuns) {
  testsupport::TempDir dir;
  TensorMap weights = generateWeights(nettest::smallConfig(1), 7);
  const std::string name = "TSMamba.0.time_mamba.forward_blocks.x_proj.weight";
  // Keeps the first three rows only. The file stays readable as such, and the shape is what must
  // be refused.
  weights[name] = weights[name].narrow(0, 0, 3);
  writeSafetensors(dir.file("w.safetensors"), weights);
  try {
    // No pass is run in this test, so the error has to come from the constructor; a check put off
    // until the first pass would end in the failure below.
    const ReUseNetwork network(dir.file("w.safetensors"), at::kFloat);
    ADD_FAILURE() << "a wrong shape was loaded";
  } catch (const CoreError& error) {
    EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
  }
}

// The table binds every tensor a file holds to a field of its own: no two
// entries share a name or a field, and binding a generated file leaves no
// tensor of it unbound and none bound twice.
TEST(Architecture, TheTableBindsEveryTensorOfAFileExactlyOnce) {
  for (const NetworkConfig& config :
       {nettest::smallConfig(0), nettest::smallConfig(3), withKernels(nettest::smallConfig(1))}) {
    const TensorMap file = generateWeights(config, 41);
    // The table's entries point at the fields of `bound`, which therefore has to stay alive and in
    // place while the table is used.
    NetworkWeights bound = bindNetworkWeights(config, file);
    std::set<std::string> names;
    std::set<const at::Tensor*> fields;
    std::set<const c10::TensorImpl*> tensors;
    const std::vector<TableEntry> table = networkTable(bound, config);
    for (const TableEntry& entry : table) {
      const std::string& name = entry.tensor.name;
      EXPECT_TRUE(names.insert(name).second) << name << " twice in the table";
      EXPECT_TRUE(fields.insert(entry.field).second) << name << " shares its field";
      // Stops the test here, since the identity check and the implementation pointer below mean
      // nothing for an undefined tensor.
      ASSERT_TRUE(entry.field->defined()) << name << " unbound";
      // is_same compares identity, not contents, so a different tensor with equal values would not
      // pass.
      EXPECT_TRUE(entry.field->is_same(file.at(name))) << name << " bound to another tensor";
      tensors.insert(entry.field->unsafeGetTensorImpl());
    }
    // The names are distinct and each was found in the file, so equal counts mean that no tensor
    // of the file is left out. The equal count of distinct tensors on the next line rules out one
    // bound twice.
    EXPECT_EQ(table.size(), file.size());
    EXPECT_EQ(tensors.size(), file.size());
    EXPECT_EQ(bound.blocks.size(), size_t(config.blockCount));
  }
}

// Binding refuses a file that lacks a tensor of the table, naming the first
// missing, and one that holds a tensor the table does not have.
TEST(Architecture, BindingRefusesAMissingAndAnUnknownTensorNamingThem) {
  const NetworkConfig config = nettest::smallConfig(2);
  struct Case {
    const char* what;
    std::function<void(TensorMap&)> change;
    CoreError::Kind kind;
    std::string named;
  };
  // Both this tensor and `later` are removed, `later` before it, yet the error must name this one:
  // the table's order decides, not the order of removal.
  const std::string first = "TSMamba.1.time_mamba.forward_blocks.x_proj.weight";
  const std::string later = "phase_decoder.phase_conv_i.bias";
  const std::string unknown = "mask_decoder.extra.weight";
  for (const Case& c : {Case{"two missing", [&](TensorMap& w) { w.erase(later); w.erase(first); },
                             CoreError::Kind::missingWeight, first},
                        Case{"an unknown one", [&](TensorMap& w) { w[unknown] = at::ones({3}); },
                             CoreError::Kind::caught, unknown}}) {
    // Generated anew for each case, so the tensors erased by the first are present again in the
    // second.
    TensorMap file = generateWeights(config, 42);
    c.change(file);
    try {
      bindNetworkWeights(config, file);
      FAIL() << c.what << " bound";
    } catch (const CoreError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what;
      EXPECT_NE(error.payload().find(c.named), std::string::npos) << c.what << ": " << error.payload();
    }
  }
}

}  // namespace
