#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

#include "core/CoreError.h"
#include "core/network/NetworkTestSupport.h"

namespace {

// A weights file may hold any shape under a name the network reads. Each
// weight in turn gets a shape it cannot have: the pass then ends with the
// core's own error (which the engine reports as an event) or computes a
// result of the right shape, and never reads or writes outside an array (the
// sanitized build of this test checks that).
struct Distortion {
  const char* title;
  std::function<at::Tensor(const at::Tensor&)> apply;  // an undefined result: not applicable
};

const std::vector<Distortion>& distortions() {
  static const std::vector<Distortion> all = {
      {"one more along the last axis",
       [](const at::Tensor& w) {
         if (w.dim() == 0) return at::Tensor();
         std::vector<int64_t> extra = w.sizes().vec();
         extra.back() = 1;
         return at::cat({w, at::zeros(extra, w.options())}, -1);
       }},
      {"one fewer along the first axis",
       [](const at::Tensor& w) { return w.dim() == 0 || w.size(0) < 2 ? at::Tensor() : w.narrow(0, 0, w.size(0) - 1); }},
      {"a single number", [](const at::Tensor& w) { return at::ones({}, w.options()); }},
      {"empty", [](const at::Tensor& w) { return at::zeros({0}, w.options()); }},
  };
  return all;
}

TEST(WrongShapeWeights, EndInTheCoresErrorOrAResultOfTheRightShape) {
  const TensorMap weights = generateWeights(nettest::smallConfig(2), 23);
  const nettest::SpectrumInput in = nettest::randomSpectrum(12, 5, 24);
  for (const auto& [name, weight] : weights) {
    for (const Distortion& distortion : distortions()) {
      const at::Tensor wrong = distortion.apply(weight);
      if (!wrong.defined()) continue;
      TensorMap changed = weights;
      changed[name] = wrong;
      try {
        const ReUseNetwork network(changed, at::kFloat);
        const Evaluate evaluate = defaultEvaluate();
        PendingEstimates estimates = network.forwardPass(in.magnitude, in.phase, 2, evaluate);
        evaluate([&] { estimates.evaluate(); });
        EXPECT_EQ(estimates.magnitude().sizes(), in.magnitude.sizes()) << name << ", " << distortion.title;
        EXPECT_EQ(estimates.phase().sizes(), in.phase.sizes()) << name << ", " << distortion.title;
      } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::caught) << name << ", " << distortion.title;
      } catch (const std::exception& error) {
        ADD_FAILURE() << name << ", " << distortion.title << ": not the core's error but " << typeid(error).name()
                      << ": " << error.what();
      }
    }
  }
}

}  // namespace
