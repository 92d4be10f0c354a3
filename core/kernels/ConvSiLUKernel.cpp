#include "core/kernels/Kernels.h"

#include <ATen/Parallel.h>
#include <ATen/record_function.h>

#include "core/kernels/KernelSupport.h"
#include "core/kernels/VectorMathWide.h"

using namespace kernels;

namespace {

struct ConvShape {
  int64_t l, d, k;
  bool reverse;
};

// The taps in eight-lane blocks, and in sixteen-lane blocks where the rows
// run sixteen channels at a time.
struct ConvTaps {
  std::vector<float> narrow, wide;
};

// Tap `tap` of position t reads position t ∓ (K − 1 − tap); the taps that would
// read outside the sequence are the first ones, so the valid ones are one range.
int64_t firstTapInside(const ConvShape& shape, int64_t t) {
  const int64_t missing = shape.reverse ? t + shape.k - shape.l : shape.k - 1 - t;
  return std::max<int64_t>(missing, 0);
}

// Rows whose taps all fall inside the sequence, channels in whole lane blocks,
// K known at compile time: the taps unroll and each sum stays in a register.
// `newest` is the row read by the last tap, `step` the distance to the row the
// tap before it reads.
template <int64_t K>
void convSiLUInteriorRow(const float* newest, int64_t step, const float* taps, const float* bias, int64_t d,
                         float* u) {
  for (int64_t first = 0; first < d; first += kLanes) {
    const float* weights = taps + first * K;
    Vec8 acc = vec8::load(bias + first);
    for (int64_t tap = 0; tap < K; ++tap) {
      acc = vec8::fma(vec8::load(newest + first - (K - 1 - tap) * step), vec8::load(weights + tap * kLanes), acc);
    }
    vec8::store(u + first, vec8::silu(acc));
  }
}

#if QUIETLARK_VEC16
// Sixteen channels at a time, K taps of which the first FirstTap fall outside
// the sequence and are skipped. Both counts are fixed at compile time: with a
// loop bound known only at run time, the sums went through memory.
template <int64_t K, int64_t FirstTap>
QUIETLARK_VEC16_TARGET void convSiLURowWide(const float* newest, int64_t step, const float* taps, const float* bias,
                                            int64_t d, float* u) {
  constexpr int64_t lanes = 2 * kLanes;
  for (int64_t first = 0; first < d; first += lanes) {
    const float* weights = taps + first * K;
    __m512 acc = _mm512_loadu_ps(bias + first);
    for (int64_t tap = FirstTap; tap < K; ++tap) {
      acc = _mm512_fmadd_ps(_mm512_loadu_ps(newest + first - (K - 1 - tap) * step),
                            _mm512_loadu_ps(weights + tap * lanes), acc);
    }
    _mm512_storeu_ps(u + first, vec16::silu(acc));
  }
}

// Four taps, the reference kernel size.
void convSiLURowWide4(const float* newest, int64_t step, int64_t firstTap, const float* taps, const float* bias,
                      int64_t d, float* u) {
  switch (firstTap) {
    case 0: return convSiLURowWide<4, 0>(newest, step, taps, bias, d, u);
    case 1: return convSiLURowWide<4, 1>(newest, step, taps, bias, d, u);
    case 2: return convSiLURowWide<4, 2>(newest, step, taps, bias, d, u);
    default: return convSiLURowWide<4, 3>(newest, step, taps, bias, d, u);
  }
}
#endif

// One position, all channels: the taps outermost per lane block, the rows they
// read fixed before the channel loop, so the inner loop has no branch.
void convSiLURow(const float* xz, const ConvTaps& convTaps, const float* bias, const ConvShape& shape, int64_t row,
                 float* u) {
  const int64_t l = shape.l, d = shape.d, k = shape.k;
  const int64_t t = row % l;
  const int64_t firstTap = firstTapInside(shape, t);
  const int64_t step = shape.reverse ? -2 * d : 2 * d;
  const std::vector<float>& taps = convTaps.narrow;
#if QUIETLARK_VEC16
  if (!convTaps.wide.empty()) {
    convSiLURowWide4(xz + row * 2 * d, step, firstTap, convTaps.wide.data(), bias, d, u + row * d);
    return;
  }
#endif
  if (firstTap == 0 && k == 4 && d % kLanes == 0) {
    convSiLUInteriorRow<4>(xz + row * 2 * d, step, taps.data(), bias, d, u + row * d);
    return;
  }
  // Row read by the first valid tap.
  const int64_t lag = k - 1 - firstTap;
  const float* firstSource = xz + (shape.reverse ? row + lag : row - lag) * 2 * d;
  for (int64_t blk = 0; blk < laneBlockCount(d); ++blk) {
    const LaneBlock lanes = laneBlock(blk, d);
    const float* weights = taps.data() + blk * k * kLanes;
    Vec8 acc = vec8::load(bias + lanes.first);
    for (int64_t tap = firstTap; tap < k; ++tap) {
      acc = vec8::fma(lanes.load(firstSource + (tap - firstTap) * step), vec8::load(weights + tap * kLanes), acc);
    }
    lanes.store(u + row * d, vec8::silu(acc));
  }
}

void convSiLURows(const float* xz, const ConvTaps& taps, const float* bias, int64_t rows,
                  const ConvShape& shape, float* u) {
  at::parallel_for(0, rows, 256, [&](int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) convSiLURow(xz, taps, bias, shape, row, u);
  });
}

}  // namespace

at::Tensor convSiLU(const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse,
                    VectorWidth width) {
  RECORD_FUNCTION("mamba_conv_silu", std::vector<c10::IValue>());
  TORCH_CHECK(xz.dim() == 3 && xz.size(2) % 2 == 0, "conv SiLU: xz must be [B, L, 2·D], not ", xz.sizes());
  const int64_t b = xz.size(0), l = xz.size(1), d = xz.size(2) / 2;
  TORCH_CHECK(cw.dim() == 2 && cw.size(0) == d, "conv SiLU: taps must be [", d, ", K], not ", cw.sizes());
  checkVector(cb, d, "conv SiLU bias");
  const int64_t k = cw.size(1);
  const at::Tensor xzf = floatRows(xz), cwf = floatRows(cw), cbf = floatRows(cb);
  at::Tensor u = at::empty({b, l, d}, xzf.options());
  if (u.numel() == 0) return u.to(xz.scalar_type());
  ConvTaps taps{lanesByColumn(cwf.data_ptr<float>(), d, k), {}};
#if QUIETLARK_VEC16
  if (k == 4 && d % (2 * kLanes) == 0 && width == VectorWidth::lanes16) {
    taps.wide = lanesByColumn(cwf.data_ptr<float>(), d, k, 2 * kLanes);
  }
#else
  (void)width;
#endif
  const std::vector<float> bias = padToLanes(cbf.data_ptr<float>(), d);
  convSiLURows(xzf.data_ptr<float>(), taps, bias.data(), b * l, {l, d, k, reverse}, u.data_ptr<float>());
  return u.to(xz.scalar_type());
}
