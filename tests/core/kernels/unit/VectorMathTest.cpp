// The eight-lane 2^x, e^x and ln(1 + e^x) against the C library, over the ranges
// the selective scan feeds them and at their limits; 2^x in the general form
// and the one for exponents that are never positive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>
#include <ostream>

#include "core/kernels/VectorMath.h"

namespace {

using LaneFunction = vec8::Vec8 (*)(vec8::Vec8);

// f over x, eight values at a time (x's length a multiple of eight).
std::vector<float> ofLanes(const std::vector<float>& x, LaneFunction f) {
  std::vector<float> out(x.size());
  for (size_t i = 0; i + vec8::kLanes <= x.size(); i += vec8::kLanes) {
    vec8::store(out.data() + i, f(vec8::load(x.data() + i)));
  }
  return out;
}

// The float spacing just above the float nearest to `exact`.
double ulpAt(double exact) {
  const float nearest = static_cast<float>(exact);
  return std::nextafter(nearest, std::numeric_limits<float>::infinity()) - nearest;
}

// One input and what f must give there: exactly, or within 4 ulp where the
// value is no float (`near`). An expected NaN stands for any NaN.
struct LaneCase {
  float x, expected;
  bool near = false;
};

void expectResults(LaneFunction f, const char* name, const std::vector<LaneCase>& cases) {
  std::vector<float> x;
  for (const LaneCase& c : cases) x.push_back(c.x);
  while (x.size() % vec8::kLanes != 0) x.push_back(0.0f);
  const std::vector<float> y = ofLanes(x, f);
  for (size_t i = 0; i < cases.size(); ++i) {
    const LaneCase& c = cases[i];
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(y[i])) << name << "(" << c.x << ") = " << y[i];
    } else if (c.near) {
      EXPECT_FLOAT_EQ(y[i], c.expected) << name << "(" << c.x << ")";
    } else {
      EXPECT_EQ(y[i], c.expected) << name << "(" << c.x << ")";
    }
  }
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Exp2Form {
  const char* name;
  LaneFunction exp2;
  float highest;  // of the range it is specified for
};

void PrintTo(const Exp2Form& form, std::ostream* os) { *os << form.name; }

class Exp2Forms : public testing::TestWithParam<Exp2Form> {};

INSTANTIATE_TEST_SUITE_P(Exp2, Exp2Forms,
                         testing::Values(Exp2Form{"general", vec8::exp2, 126.9f},
                                         Exp2Form{"nonPositive", vec8::exp2OfNonPositive, 0.0f}),
                         [](const testing::TestParamInfo<Exp2Form>& form) { return form.param.name; });

TEST_P(Exp2Forms, WithinTwoUnitsInTheLastPlaceAcrossTheNormalRange) {
  const float lowest = -125.9f, span = GetParam().highest - lowest;
  std::vector<float> x;
  for (int i = 0; i < 8 * 4000; ++i) x.push_back(lowest + static_cast<float>(i) * (span / (8 * 4000 - 1)));
  const std::vector<float> y = ofLanes(x, GetParam().exp2);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp2(static_cast<double>(x[i]));
    const double ulp = ulpAt(exact);
    ASSERT_LE(std::abs(y[i] - exact), 2 * ulp) << "2^" << x[i];
  }
}

// The polynomial's own range, densely: one float in 1024 of [−½, ½], where a
// wrong or mistyped coefficient shows first. Its fit holds 1.82 ulp there.
TEST(Exp2, PolynomialHoldsItsFitOverTheReducedRange) {
  std::vector<float> x;
  for (uint32_t bits = 0; bits <= 0x3f000000u; bits += 1024) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    x.push_back(f);
    x.push_back(-f);
  }
  while (x.size() % vec8::kLanes != 0) x.push_back(0.0f);
  const std::vector<float> y = ofLanes(x, vec8::exp2);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp2(static_cast<double>(x[i]));
    const double ulp = ulpAt(exact);
    ASSERT_LE(std::abs(y[i] - exact), 1.82 * ulp) << "2^" << x[i];
  }
}

// Far below the range the result holds at the smallest normal float instead of
// wrapping through the exponent field; exact powers stay exact; NaN passes.
TEST(Exp2, LimitsAndExactPowers) {
  const float smallest = std::numeric_limits<float>::min();
  expectResults(vec8::exp2, "exp2",
                {{-126.0f, smallest},
                 {-126.7f, smallest},
                 {-300.0f, smallest},
                 {-kInf, smallest},
                 {0.0f, 1.0f},
                 {1.0f, 2.0f},
                 {-1.0f, 0.5f},
                 {127.0f, std::ldexp(1.0f, 127)},
                 {kNan, kNan}});
}

TEST(Exp2, NonPositiveFormAtItsLimits) {
  const float smallest = std::numeric_limits<float>::min();
  expectResults(vec8::exp2OfNonPositive, "exp2OfNonPositive",
                {{-126.0f, smallest},
                 {-300.0f, smallest},
                 {-kInf, smallest},
                 {-0.0f, 1.0f},
                 {0.0f, 1.0f},
                 {-1.0f, 0.5f},
                 {-125.5f, std::exp2(-125.5f), true},
                 {kNan, kNan}});
}

TEST(Exp, WithinItsFitAcrossTheRangeOfNormalResults) {
  std::vector<float> x;
  for (int i = 0; i < 8 * 40000; ++i) x.push_back(-87.0f + static_cast<float>(i) * (175.0f / (8 * 40000 - 1)));
  const std::vector<float> y = ofLanes(x, vec8::exp);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp(static_cast<double>(x[i]));
    const double ulp = ulpAt(exact);
    ASSERT_LE(std::abs(y[i] - exact), 1.3 * ulp) << "e^" << x[i];
  }
}

// Below the normal range the result is zero, above the float range infinity,
// and in the narrow band between 88.3 and that it holds at e^88.3.
TEST(Exp, Limits) {
  expectResults(vec8::exp, "exp",
                {{-kInf, 0.0f},
                 {-88.0f, 0.0f},
                 {0.0f, 1.0f},
                 {1.0f, std::exp(1.0f), true},
                 {88.5f, std::exp(88.3f), true},
                 {89.0f, kInf},
                 {kInf, kInf},
                 {kNan, kNan}});
}

// Far below zero too, where ln(1 + e^x) taken literally loses e^x to the 1.
TEST(Softplus, WithinThreeUnitsInTheLastPlaceFromFarBelowToFarAboveZero) {
  std::vector<float> x;
  for (int i = 0; i < 8 * 8000; ++i) x.push_back(-80.0f + static_cast<float>(i) * (130.0f / (8 * 8000 - 1)));
  const std::vector<float> y = ofLanes(x, vec8::softplus);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::log1p(std::exp(static_cast<double>(x[i])));
    const double ulp = ulpAt(exact);
    ASSERT_LE(std::abs(y[i] - exact), 3 * ulp) << "softplus " << x[i];
  }
}

TEST(Softplus, Limits) {
  expectResults(vec8::softplus, "softplus",
                {{-kInf, 0.0f},
                 {kInf, kInf},
                 {0.0f, std::log(2.0f), true},
                 {20.0f, 20.0f},
                 {88.0f, 88.0f},
                 {-200.0f, 0.0f},
                 {kNan, kNan},
                 {-0.0f, std::log(2.0f), true}});
}

}  // namespace
