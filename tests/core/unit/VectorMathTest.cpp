// The eight-lane 2^x against the C library, over the range the selective scan
// feeds it and at its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/VectorMath.h"

namespace {

std::vector<float> exp2OfLanes(const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (size_t i = 0; i + vec8::kLanes <= x.size(); i += vec8::kLanes) {
    vec8::store(out.data() + i, vec8::exp2(vec8::load(x.data() + i)));
  }
  return out;
}

TEST(Exp2, WithinTwoUnitsInTheLastPlaceAcrossTheNormalRange) {
  std::vector<float> x;
  for (int i = 0; i < 8 * 4000; ++i) x.push_back(-125.9f + static_cast<float>(i) * (252.8f / (8 * 4000)));
  const std::vector<float> y = exp2OfLanes(x);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp2(static_cast<double>(x[i]));
    const double ulp = std::nextafter(static_cast<float>(exact), std::numeric_limits<float>::infinity()) -
                       static_cast<float>(exact);
    ASSERT_LE(std::abs(y[i] - exact), 2 * ulp) << "2^" << x[i];
  }
}

// Far below the range the result holds at the smallest normal float instead of
// wrapping through the exponent field; exact powers stay exact; NaN passes.
TEST(Exp2, LimitsAndExactPowers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> x = {-126.0f, -126.7f, -300.0f, -inf, 0.0f, 1.0f, -1.0f, 127.0f};
  const std::vector<float> y = exp2OfLanes(x);
  const float smallest = std::numeric_limits<float>::min();
  EXPECT_EQ(y[0], smallest);
  EXPECT_EQ(y[1], smallest);
  EXPECT_EQ(y[2], smallest);
  EXPECT_EQ(y[3], smallest);
  EXPECT_EQ(y[4], 1.0f);
  EXPECT_EQ(y[5], 2.0f);
  EXPECT_EQ(y[6], 0.5f);
  EXPECT_EQ(y[7], std::ldexp(1.0f, 127));
  EXPECT_TRUE(std::isnan(exp2OfLanes(std::vector<float>(8, nan))[0]));
}

}  // namespace
