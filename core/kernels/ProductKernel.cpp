#include "core/kernels/ProductKernel.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <vector>

#include "core/kernels/VectorMath.h"

namespace {

using vec8::Vec8;

constexpr int64_t kLanes = vec8::kLanes;
// Six rows by two lane sets: twelve accumulators, two panel loads and one
// broadcast, which is what sixteen 256-bit registers hold.
constexpr int64_t kTileRows = 6;
constexpr int kPanelSets = 2;
constexpr int64_t kPanelWidth = kPanelSets * kLanes;

// Panel p holds, for each i < k, the values w[p·16 + j][i] for j < 16, zero
// past the last row of w.
std::vector<float> packPanels(const float* w, int64_t n, int64_t k) {
  const int64_t panels = (n + kPanelWidth - 1) / kPanelWidth;
  std::vector<float> packed(static_cast<size_t>(panels * k * kPanelWidth), 0.0f);
  for (int64_t col = 0; col < n; ++col) {
    float* panel = packed.data() + (col / kPanelWidth) * k * kPanelWidth + col % kPanelWidth;
    for (int64_t i = 0; i < k; ++i) panel[i * kPanelWidth] = w[col * k + i];
  }
  return packed;
}

// Rows × (Sets lane sets) of c from Rows rows of a and one panel; `columns`
// (at most Sets·8) of them are written.
template <int Rows, int Sets>
void tile(const float* a, int64_t k, const float* panel, float* c, int64_t ldc, int64_t columns) {
  Vec8 acc[Rows][Sets];
  for (int r = 0; r < Rows; ++r) {
    for (int s = 0; s < Sets; ++s) acc[r][s] = vec8::zero();
  }
  for (int64_t i = 0; i < k; ++i) {
    Vec8 b[Sets];
    for (int s = 0; s < Sets; ++s) b[s] = vec8::load(panel + i * kPanelWidth + s * kLanes);
    for (int r = 0; r < Rows; ++r) {
      const Vec8 x = vec8::broadcast(a[r * k + i]);
      for (int s = 0; s < Sets; ++s) acc[r][s] = vec8::fma(x, b[s], acc[r][s]);
    }
  }
  for (int s = 0; s < Sets; ++s) {
    const int64_t left = columns - s * kLanes;
    if (left <= 0) break;
    for (int r = 0; r < Rows; ++r) {
      if (left >= kLanes) {
        vec8::store(c + r * ldc + s * kLanes, acc[r][s]);
      } else {
        vec8::storeFirst(c + r * ldc + s * kLanes, acc[r][s], static_cast<int>(left));
      }
    }
  }
}

// One tile of Rows rows against every panel; a last panel of at most eight
// columns is multiplied by its first lane set only.
template <int Rows>
void rowTile(const float* a, int64_t k, const float* packed, int64_t n, float* c) {
  for (int64_t first = 0; first < n; first += kPanelWidth) {
    const float* panel = packed + (first / kPanelWidth) * k * kPanelWidth;
    const int64_t columns = std::min(kPanelWidth, n - first);
    if (columns > kLanes) {
      tile<Rows, kPanelSets>(a, k, panel, c + first, n, columns);
    } else {
      tile<Rows, 1>(a, k, panel, c + first, n, columns);
    }
  }
}

void lastRows(int64_t rows, const float* a, int64_t k, const float* packed, int64_t n, float* c) {
  switch (rows) {
    case 1: return rowTile<1>(a, k, packed, n, c);
    case 2: return rowTile<2>(a, k, packed, n, c);
    case 3: return rowTile<3>(a, k, packed, n, c);
    case 4: return rowTile<4>(a, k, packed, n, c);
    case 5: return rowTile<5>(a, k, packed, n, c);
    default: return;
  }
}

}  // namespace

void productKernel(const float* a, int64_t m, int64_t k, const float* w, int64_t n, float* c) {
  if (m <= 0 || n <= 0) return;
  const std::vector<float> packed = packPanels(w, n, k);
  const int64_t tiles = (m + kTileRows - 1) / kTileRows;
  // Tiles of 6 rows go to the threads in runs of at least 16 (96 rows), so
  // a small product stays on few threads.
  at::parallel_for(0, tiles, 16, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      const int64_t row = t * kTileRows, rows = std::min(kTileRows, m - row);
      if (rows == kTileRows) {
        rowTile<kTileRows>(a + row * k, k, packed.data(), n, c + row * n);
      } else {
        lastRows(rows, a + row * k, k, packed.data(), n, c + row * n);
      }
    }
  });
}
