#include "core/kernels/ProductPaths.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <climits>

#include "core/kernels/ProductKernel.h"
#include "core/platform/Blas.h"

namespace {

// An OpenMP build of the BLAS runs on the compute pool itself; any other is
// held to one thread and given one slice of the rows per compute thread.
at::Tensor byBlas(const at::Tensor& rows, const at::Tensor& w) {
  const int64_t m = rows.size(0), k = rows.size(1), n = w.size(0);
  TORCH_CHECK(m <= INT_MAX && k <= INT_MAX && n <= INT_MAX, "the BLAS cannot take a product of ", m, " rows of ",
              k, " values by ", n, " columns");
  at::Tensor out = at::empty({m, n}, rows.options());
  const float* a = rows.data_ptr<float>();
  const float* b = w.data_ptr<float>();
  float* c = out.data_ptr<float>();
  if (blas::threading() == blas::Threading::openMP) {
    blas::setThreads(at::get_num_threads());
    blas::timesTransposed(a, k, b, k, c, n, m, n, k);
    return out;
  }
  blas::setThreads(1);
  at::parallel_for(0, m, 96, [&](int64_t begin, int64_t end) {
    blas::timesTransposed(a + begin * k, k, b, k, c + begin * n, n, end - begin, n, k);
  });
  return out;
}

// x [M, K] row-major is the channels-last map [1, K, 1, M], and the answer
// [1, N, 1, M] channels-last is [M, N] row-major: both views are free.
at::Tensor byConvolution(const at::Tensor& rows, const at::Tensor& w) {
  const int64_t m = rows.size(0), k = rows.size(1), n = w.size(0);
  const at::Tensor map = rows.view({1, 1, m, k}).permute({0, 3, 1, 2});
  const at::Tensor out = at::conv2d(map, w.view({n, k, 1, 1})).permute({0, 2, 3, 1}).reshape({m, n});
  return out.contiguous();
}

at::Tensor byOurs(const at::Tensor& rows, const at::Tensor& w) {
  const int64_t m = rows.size(0), k = rows.size(1), n = w.size(0);
  at::Tensor out = at::empty({m, n}, rows.options());
  productKernel(rows.data_ptr<float>(), m, k, w.data_ptr<float>(), n, out.data_ptr<float>());
  return out;
}

}  // namespace

const char* productPathName(ProductPath path) {
  switch (path) {
    case ProductPath::blas:
      return "blas";
    case ProductPath::convolution:
      return "onednn";
    case ProductPath::ours:
      return "ours";
  }
  return "?";
}

bool productPathAvailable(ProductPath path) {
  switch (path) {
    case ProductPath::blas:
      return blas::available();
    case ProductPath::convolution:
      return at::hasMKLDNN();
    case ProductPath::ours:
      return true;
  }
  return false;
}

at::Tensor rowsTimesTransposed(ProductPath path, const at::Tensor& rows, const at::Tensor& w) {
  TORCH_CHECK(productPathAvailable(path), "the product path ", productPathName(path), " is not available here");
  // Not every library takes an empty operand.
  if (rows.size(0) == 0 || rows.size(1) == 0) return at::zeros({rows.size(0), w.size(0)}, rows.options());
  switch (path) {
    case ProductPath::blas:
      return byBlas(rows, w);
    case ProductPath::convolution:
      return byConvolution(rows, w);
    case ProductPath::ours:
      return byOurs(rows, w);
  }
  return {};
}
