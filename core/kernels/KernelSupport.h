#pragma once

// What the fused kernels share: how they take their inputs, write their
// outputs and walk channels eight lanes at a time.

#include <ATen/ATen.h>
#include <c10/util/Exception.h>

#include <algorithm>
#include <vector>

#include "core/kernels/Kernels.h"
#include "core/kernels/VectorMath.h"

namespace kernels {

using vec8::Vec8;

inline constexpr float kNormEpsilon = static_cast<float>(kNetworkNormEpsilon);
inline constexpr int64_t kLanes = vec8::kLanes;

// The kernels index flat row-major float buffers; anything else is converted
// once per call, never per element.
inline at::Tensor floatRows(const at::Tensor& t) { return t.to(at::kFloat).contiguous(); }

// The kernels' outputs: `fill` writes y itself when `asItLies` (y is float and
// laid out as the kernel can write it), otherwise the float array `scratch()`
// makes, which is then copied into y.
template <class Scratch, class Fill>
void writeInto(const at::Tensor& y, bool asItLies, const Scratch& scratch, const Fill& fill) {
  if (asItLies) {
    fill(y);
    return;
  }
  const at::Tensor out = scratch();
  fill(out);
  y.copy_(out);
}

// One block of up to eight neighbouring channels; the last block of a width
// that is not a multiple of eight uses only its first lanes.
struct LaneBlock {
  int64_t first;
  int count;

  Vec8 load(const float* p) const {
    return count == kLanes ? vec8::load(p + first) : vec8::loadFirst(p + first, count);
  }
  void store(float* p, Vec8 v) const {
    if (count == kLanes) {
      vec8::store(p + first, v);
    } else {
      vec8::storeFirst(p + first, v, count);
    }
  }
};

inline int64_t laneBlockCount(int64_t channels) { return (channels + kLanes - 1) / kLanes; }

inline LaneBlock laneBlock(int64_t index, int64_t channels) {
  const int64_t first = index * kLanes;
  return {first, static_cast<int>(std::min(kLanes, channels - first))};
}

// A [channels, width] parameter matrix regrouped as [block][column][lane], so
// that one column of `lanes` neighbouring channels is one lane set; lanes past
// the last channel hold zero.
inline std::vector<float> lanesByColumn(const float* matrix, int64_t channels, int64_t width, int64_t lanes = kLanes) {
  const int64_t blocks = (channels + lanes - 1) / lanes;
  std::vector<float> grouped(static_cast<size_t>(blocks * width * lanes), 0.0f);
  for (int64_t d = 0; d < channels; ++d) {
    for (int64_t col = 0; col < width; ++col) {
      grouped[static_cast<size_t>(((d / lanes) * width + col) * lanes + d % lanes)] = matrix[d * width + col];
    }
  }
  return grouped;
}

inline void checkVector(const at::Tensor& t, int64_t size, const char* what) {
  TORCH_CHECK(t.numel() == size, what, " must hold ", size, " values, not ", t.numel());
}

inline std::vector<float> padToLanes(const float* values, int64_t d) {
  std::vector<float> padded(static_cast<size_t>(laneBlockCount(d) * kLanes), 0.0f);
  std::copy(values, values + d, padded.begin());
  return padded;
}

}  // namespace kernels
