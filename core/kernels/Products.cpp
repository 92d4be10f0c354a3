#include "core/kernels/Products.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/util/accumulate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

// Rows a path is timed on: enough to keep every thread busy as the real
// product does, few enough that timing all paths costs milliseconds.
constexpr int64_t kTimedRows = 8192;
constexpr int kTimedCalls = 5;

// K, N, the bit length of the row count, the thread count.
using ShapeKey = std::tuple<int64_t, int64_t, int, int>;

ShapeKey keyOf(int64_t rows, int64_t k, int64_t n) {
  int magnitude = 0;
  for (int64_t r = rows; r > 0; r >>= 1) ++magnitude;
  return {k, n, magnitude, at::get_num_threads()};
}

struct Choices {
  std::mutex mutex;
  std::map<ShapeKey, ProductPath> byShape;
  std::atomic<int> forced{-1};
};

Choices& choices() {
  static Choices shared;
  return shared;
}

double secondsOf(ProductPath path, const at::Tensor& rows, const at::Tensor& w) {
  const auto start = std::chrono::steady_clock::now();
  rowsTimesTransposed(path, rows, w);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few calls of each path after one to warm up (the first call
// of a path builds its primitives or wakes its threads). The paths take turns,
// so that a change in the machine's load falls on all of them alike.
ProductPath fastestPath(const at::Tensor& rows, const at::Tensor& w) {
  std::vector<ProductPath> paths;
  for (const ProductPath path : kProductPaths) {
    // The BLAS on row slices of the compute threads gave results that differ
    // in their last bits from one run to the next: a chunk must come out the
    // same each time, and identity stages skipped must match them computed.
    // It stays a path to force, for measuring.
    if (productPathAvailable(path) && path != ProductPath::blas) paths.push_back(path);
  }
  std::vector<double> best(paths.size(), std::numeric_limits<double>::infinity());
  for (int call = 0; call <= kTimedCalls; ++call) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const double seconds = secondsOf(paths[i], rows, w);
      if (call > 0) best[i] = std::min(best[i], seconds);
    }
  }
  return paths[static_cast<size_t>(std::min_element(best.begin(), best.end()) - best.begin())];
}

ProductPath pathFor(const at::Tensor& rows, const at::Tensor& w) {
  Choices& c = choices();
  const int forced = c.forced.load();
  if (forced >= 0) return static_cast<ProductPath>(forced);
  const ShapeKey key = keyOf(rows.size(0), rows.size(1), w.size(0));
  std::lock_guard<std::mutex> lock(c.mutex);
  const auto found = c.byShape.find(key);
  if (found != c.byShape.end()) return found->second;
  const ProductPath chosen = fastestPath(rows.narrow(0, 0, std::min(rows.size(0), kTimedRows)), w);
  c.byShape.emplace(key, chosen);
  return chosen;
}

}  // namespace

at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w) {
  std::vector<int64_t> shape = x.sizes().vec();
  shape.back() = w.size(0);
  const int64_t rowCount = c10::multiply_integers(x.sizes().begin(), x.sizes().end() - 1);
  const at::Tensor rows = x.reshape({rowCount, x.size(-1)}).contiguous();
  if (rows.scalar_type() != at::kFloat || w.scalar_type() != at::kFloat) return at::mm(rows, w.t()).view(shape);
  TORCH_CHECK(w.dim() == 2 && w.size(1) == rows.size(1), "a product of rows of ", rows.size(1),
              " values needs a weight [N, ", rows.size(1), "], not ", w.sizes());
  const at::Tensor weight = w.contiguous();
  if (rows.size(0) == 0) return at::empty(shape, rows.options());
  return rowsTimesTransposed(pathFor(rows, weight), rows, weight).view(shape);
}

ProductPath productPathFor(int64_t rows, int64_t k, int64_t n) {
  return pathFor(at::zeros({rows, k}), at::zeros({n, k}));
}

void forceProductPath(std::optional<ProductPath> path) {
  choices().forced = path ? static_cast<int>(*path) : -1;
}
