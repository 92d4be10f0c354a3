// The mean of weights files: element by element in each tensor's own type,
// and refused, naming the tensor, when the files are not of one network.
#include <gtest/gtest.h>

#include <ATen/ATen.h>

#include <stdexcept>
#include <string>

#include "train/WeightAveraging.h"

namespace {

TensorMap weights(double gain, double offset) {
  return {{"a.weight", at::arange(6, at::kFloat).reshape({2, 3}) * gain + offset},
          {"b.bias", at::full({4}, offset, at::kHalf)}};
}

TEST(WeightAveragingTest, TakesTheMeanOfEachElementInItsOwnType) {
  const TensorMap mean = averageWeights({weights(1, 0), weights(3, 1), weights(2, 5)});
  ASSERT_EQ(mean.size(), 2u);
  EXPECT_TRUE(at::allclose(mean.at("a.weight"), at::arange(6, at::kFloat).reshape({2, 3}) * 2 + 2));
  EXPECT_EQ(mean.at("b.bias").scalar_type(), at::kHalf);
  EXPECT_TRUE(at::equal(mean.at("b.bias"), at::full({4}, 2.0, at::kHalf)));
}

TEST(WeightAveragingTest, EqualTensorsStayExactlyAsTheyWere) {
  // A held slice of the level path is a tiny tap beside large ones; the mean
  // of equal files must give it back bit for bit.
  TensorMap held{{"tap", at::tensor({1e-4f, 3.1622776e-2f, -7.5f})}};
  const TensorMap mean = averageWeights({held, held, held});
  EXPECT_TRUE(at::equal(mean.at("tap"), held.at("tap")));
}

TEST(WeightAveragingTest, RefusesFilesOfAnotherNetworkNamingTheTensor) {
  struct Case {
    TensorMap other;
    std::string message;
  };
  TensorMap missing = weights(1, 0);
  missing.erase("b.bias");
  missing.emplace("c.bias", at::zeros({4}, at::kHalf));
  TensorMap reshaped = weights(1, 0);
  reshaped["a.weight"] = reshaped["a.weight"].reshape({3, 2});
  TensorMap retyped = weights(1, 0);
  retyped["b.bias"] = retyped["b.bias"].to(at::kFloat);
  TensorMap fewer = weights(1, 0);
  fewer.erase("b.bias");
  const Case cases[] = {
      {missing, "file 2 has no tensor b.bias"},
      {reshaped, "file 2 holds a.weight in another shape"},
      {retyped, "file 2 holds b.bias in another shape or element type"},
      {fewer, "file 2 holds 1 tensors, the first 2"},
  };
  for (const Case& c : cases) {
    try {
      averageWeights({weights(1, 0), c.other});
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(averageWeights({}), std::invalid_argument);
}

}  // namespace
