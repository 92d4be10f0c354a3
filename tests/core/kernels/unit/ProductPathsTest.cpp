// Every path a product can take against the product in double precision, on
// the shapes the network multiplies and on ragged ones that reach the edges
// of each path's tiling; and the chooser's product against the same.
#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

#include "core/kernels/ProductPaths.h"
#include "core/kernels/Products.h"

namespace {

struct ProductCase {
  const char* name;
  int64_t rows, k, n;
};

std::ostream& operator<<(std::ostream& out, const ProductCase& c) {
  return out << c.name << " " << c.rows << "x" << c.k << " by " << c.n;
}

// Summing k products in float differs from the exact sum by at most about
// k·ε·Σ|a·w| (ε the float spacing at 1); twice that leaves room for the
// order of summation of any path, and is still far below what a wrong
// element, a missed term or a shifted row gives.
void expectProduct(const at::Tensor& got, const at::Tensor& a, const at::Tensor& w, const std::string& what) {
  ASSERT_EQ(got.sizes(), (at::IntArrayRef{a.size(0), w.size(0)})) << what;
  ASSERT_EQ(got.scalar_type(), at::kFloat) << what;
  const at::Tensor ad = a.to(at::kDouble), wd = w.to(at::kDouble);
  const at::Tensor exact = at::mm(ad, wd.t());
  const at::Tensor magnitude = at::mm(ad.abs(), wd.abs().t());
  const double eps = std::numeric_limits<float>::epsilon();
  const at::Tensor bound = magnitude * (2.0 * static_cast<double>(a.size(1)) * eps) + 1e-30;
  const at::Tensor excess = (got.to(at::kDouble) - exact).abs() / bound;
  EXPECT_LE(excess.max().item<double>(), 1.0) << what;
}

class ProductPaths : public ::testing::TestWithParam<ProductCase> {
 protected:
  // Several threads, so that the row slices of the pool meet.
  void SetUp() override { at::set_num_threads(3); }
  void TearDown() override {
    at::set_num_threads(savedThreads_);
    forceProductPath(std::nullopt);
  }

 private:
  int savedThreads_ = at::get_num_threads();
};

TEST_P(ProductPaths, EachPathGivesTheProduct) {
  const ProductCase c = GetParam();
  at::manual_seed(static_cast<uint64_t>(c.rows * 131 + c.k * 7 + c.n));
  const at::Tensor a = at::randn({c.rows, c.k});
  const at::Tensor w = at::randn({c.n, c.k}) * 0.1;
  int ran = 0;
  for (const ProductPath path : kProductPaths) {
    if (!productPathAvailable(path)) continue;
    ++ran;
    expectProduct(rowsTimesTransposed(path, a, w), a, w, productPathName(path));
  }
  // Our own kernel has no outside dependency: at least it always runs.
  EXPECT_GE(ran, 1);
  EXPECT_TRUE(productPathAvailable(ProductPath::ours));
}

// The network's own call: any leading axes, a weight that may be a view, and
// whichever path the measurement or a forced choice gives.
TEST_P(ProductPaths, ChosenAndForcedProductsKeepTheLeadingAxes) {
  const ProductCase c = GetParam();
  at::manual_seed(5);
  const at::Tensor x = at::randn({2, c.rows, c.k});
  const at::Tensor wide = at::randn({c.n, c.k + 3}) * 0.1;
  const at::Tensor w = wide.narrow(1, 1, c.k);
  const at::Tensor rows = x.reshape({2 * c.rows, c.k});
  for (const std::optional<ProductPath> path :
       {std::optional<ProductPath>{}, std::optional{ProductPath::blas}, std::optional{ProductPath::convolution},
        std::optional{ProductPath::ours}}) {
    if (path && !productPathAvailable(*path)) continue;
    forceProductPath(path);
    const at::Tensor y = timesTransposed(x, w);
    ASSERT_EQ(y.sizes(), (at::IntArrayRef{2, c.rows, c.n}));
    expectProduct(y.reshape({2 * c.rows, c.n}), rows, w, path ? productPathName(*path) : "chosen");
  }
  forceProductPath(std::nullopt);
  EXPECT_TRUE(productPathAvailable(productPathFor(2 * c.rows, c.k, c.n)));
}

// The Mamba layers' products at the reference sizes over a few frames, and
// shapes whose rows, columns and depth fall between the tiles.
INSTANTIATE_TEST_SUITE_P(Shapes, ProductPaths,
                         ::testing::Values(ProductCase{"in_proj", 962, 64, 256}, ProductCase{"x_proj", 962, 128, 36},
                                           ProductCase{"merge", 962, 320, 64}, ProductCase{"out_proj", 481, 128, 64},
                                           ProductCase{"one row", 1, 64, 256}, ProductCase{"ragged", 103, 7, 5},
                                           ProductCase{"tile edges", 13, 17, 24}, ProductCase{"one column", 50, 9, 1},
                                           ProductCase{"no depth", 10, 0, 3}));

TEST(Products, OtherElementTypesUseTheArrayLibrary) {
  const at::Tensor x = at::randn({4, 6, 5}, at::kDouble);
  const at::Tensor w = at::randn({3, 5}, at::kDouble);
  const at::Tensor y = timesTransposed(x, w);
  EXPECT_EQ(y.scalar_type(), at::kDouble);
  EXPECT_TRUE(at::allclose(y, at::matmul(x, w.t())));
}

TEST(Products, AWeightOfAnotherDepthIsRefused) {
  EXPECT_THROW(timesTransposed(at::randn({4, 6}), at::randn({3, 5})), c10::Error);
}

TEST(Products, NoRowsGiveNoRows) {
  const at::Tensor y = timesTransposed(at::randn({0, 3, 8}), at::randn({5, 8}));
  EXPECT_EQ(y.sizes(), (at::IntArrayRef{0, 3, 5}));
}

}  // namespace
