// The time up-sampling computed where the map lies against the written steps:
// swap time and frequency, pad, convolve, fold the channels, swap back.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <ostream>

#include "core/network/TimeUpSampling.h"

namespace {

struct UpCase {
  int64_t frames, bins, inChannels, kH, kW, r, cu;
};

std::ostream& operator<<(std::ostream& out, const UpCase& p) {
  return out << p.frames << " frames x " << p.bins << " bins x " << p.inChannels << ", kernel " << p.kH << "x"
             << p.kW << ", " << p.r << " x " << p.cu;
}

// Weights are [O, kH, kW, I]; the planar convolution wants [O, I, kH, kW].
at::Tensor writtenSteps(const at::Tensor& x, const at::Tensor& w, const at::Tensor& bias, int64_t r) {
  const at::Tensor swapped = x.permute({0, 2, 1, 3});                    // [B, F, T, C]
  const at::Tensor padded = at::constant_pad_nd(swapped, {0, 0, 1, 1});  // time ± 1 frame
  const at::Tensor y =
      at::conv2d(padded.permute({0, 3, 1, 2}), w.permute({0, 3, 1, 2}), bias).permute({0, 2, 3, 1});
  const at::Tensor folded = y.reshape({y.size(0), y.size(1), y.size(2) * r, y.size(3) / r});
  return folded.permute({0, 2, 1, 3});
}

class TimeUpSampling : public ::testing::TestWithParam<UpCase> {};

TEST_P(TimeUpSampling, EqualsTheSwappedConvolutionFolded) {
  const UpCase p = GetParam();
  at::manual_seed(p.frames * 131 + p.kH * 7 + p.kW);
  const at::Tensor x = at::randn({1, p.frames, p.bins, p.inChannels});
  const at::Tensor w = at::randn({p.r * p.cu, p.kH, p.kW, p.inChannels});
  const at::Tensor bias = at::randn({p.r * p.cu});
  const at::Tensor expected = writtenSteps(x, w, bias, p.r);
  const at::Tensor got = subPixelAlongTime(x, w, bias, p.r);
  ASSERT_EQ(got.sizes(), expected.sizes());
  EXPECT_EQ(got.size(1), (p.frames + 3 - p.kW) * p.r);
  EXPECT_LE((got - expected).abs().max().item<double>(), 1e-4);
  // A planar-held input gives the same.
  const at::Tensor planarHeld = x.permute({0, 3, 1, 2}).contiguous().permute({0, 2, 3, 1});
  EXPECT_TRUE(at::allclose(subPixelAlongTime(planarHeld, w, bias, p.r), got, 1e-5, 1e-5));
}

// The decoders' own 1×3 with a one-frame map (every tap but the middle one
// reads padding), taps across frequency too, and kernels wider in time than
// the padding covers.
INSTANTIATE_TEST_SUITE_P(Kernels, TimeUpSampling,
                         ::testing::Values(UpCase{6, 9, 5, 1, 3, 4, 3}, UpCase{1, 4, 3, 1, 3, 4, 2},
                                           UpCase{5, 7, 4, 3, 3, 2, 3}, UpCase{4, 5, 2, 2, 1, 3, 2},
                                           UpCase{7, 3, 3, 1, 5, 2, 4}, UpCase{2, 3, 3, 1, 4, 4, 1}));

TEST(TimeUpSampling, WeightsThatDoNotFitAreRefused) {
  const at::Tensor x = at::randn({1, 3, 5, 4});
  // Input channels, a fold that does not divide, a kernel longer than the padded map.
  EXPECT_THROW(subPixelAlongTime(x, at::randn({8, 1, 3, 5}), at::randn({8}), 4), c10::Error);
  EXPECT_THROW(subPixelAlongTime(x, at::randn({6, 1, 3, 4}), at::randn({6}), 4), c10::Error);
  EXPECT_THROW(subPixelAlongTime(x, at::randn({8, 1, 6, 4}), at::randn({8}), 4), c10::Error);
  EXPECT_THROW(subPixelAlongTime(x, at::randn({8, 6, 3, 4}), at::randn({8}), 4), c10::Error);
}

}  // namespace
