#include "core/Kernels.h"

#include <ATen/ATen.h>
#include <ATen/MemoryOverlap.h>
#include <ATen/Parallel.h>
#include <ATen/record_function.h>
#include <c10/util/Exception.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/VectorMath.h"
#include "core/VectorMathWide.h"

using vec8::Vec8;

namespace {

constexpr float kNormEpsilon = 1e-5f;
constexpr int64_t kLanes = vec8::kLanes;

// The kernels index flat row-major float buffers; anything else is converted
// once per call, never per element.
at::Tensor floatRows(const at::Tensor& t) { return t.to(at::kFloat).contiguous(); }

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

int64_t laneBlockCount(int64_t channels) { return (channels + kLanes - 1) / kLanes; }

LaneBlock laneBlock(int64_t index, int64_t channels) {
  const int64_t first = index * kLanes;
  return {first, static_cast<int>(std::min(kLanes, channels - first))};
}

// A [channels, width] parameter matrix regrouped as [block][column][lane], so
// that one column of `lanes` neighbouring channels is one lane set; lanes past
// the last channel hold zero.
std::vector<float> lanesByColumn(const float* matrix, int64_t channels, int64_t width, int64_t lanes = kLanes) {
  const int64_t blocks = (channels + lanes - 1) / lanes;
  std::vector<float> grouped(static_cast<size_t>(blocks * width * lanes), 0.0f);
  for (int64_t d = 0; d < channels; ++d) {
    for (int64_t col = 0; col < width; ++col) {
      grouped[static_cast<size_t>(((d / lanes) * width + col) * lanes + d % lanes)] = matrix[d * width + col];
    }
  }
  return grouped;
}

void checkVector(const at::Tensor& t, int64_t size, const char* what) {
  TORCH_CHECK(t.numel() == size, what, " must hold ", size, " values, not ", t.numel());
}

// ---- instance normalisation with PReLU -------------------------------------

// Per instance and channel, S1 = Σ (x − k) and S2 = Σ (x − k)² over the plane,
// k being the channel's first value: the shift keeps the sums small, so the
// variance S2/N − (S1/N)² does not lose its digits to cancellation. The plane is
// cut into up to 256 runs of positions summed in parallel, then the runs' sums
// are added. Result [BT][C][2].
std::vector<float> instanceNormSums(const float* x, int64_t bt, int64_t n, int64_t c) {
  const int64_t groups = std::min<int64_t>(n, 256);
  std::vector<float> part(static_cast<size_t>(bt * groups * 2 * c));
  at::parallel_for(0, bt * groups, 1, [&](int64_t begin, int64_t end) {
    for (int64_t item = begin; item < end; ++item) {
      const int64_t b = item / groups, j = item % groups;
      const float* plane = x + b * n * c;
      float* s1 = part.data() + item * 2 * c;
      float* s2 = s1 + c;
      std::fill(s1, s1 + 2 * c, 0.0f);
      // Positions outside, channels inside: the run is read once, in order.
      for (int64_t q = j * n / groups; q < (j + 1) * n / groups; ++q) {
        for (int64_t blk = 0; blk < laneBlockCount(c); ++blk) {
          const LaneBlock lanes = laneBlock(blk, c);
          const Vec8 v = lanes.load(plane + q * c) - lanes.load(plane);
          lanes.store(s1, lanes.load(s1) + v);
          lanes.store(s2, vec8::fma(v, v, lanes.load(s2)));
        }
      }
    }
  });
  std::vector<float> sums(static_cast<size_t>(bt * c * 2), 0.0f);
  for (int64_t b = 0; b < bt; ++b) {
    for (int64_t j = 0; j < groups; ++j) {
      const float* s1 = part.data() + (b * groups + j) * 2 * c;
      for (int64_t ch = 0; ch < c; ++ch) {
        sums[static_cast<size_t>((b * c + ch) * 2)] += s1[ch];
        sums[static_cast<size_t>((b * c + ch) * 2 + 1)] += s1[c + ch];
      }
    }
  }
  return sums;
}

// Per (instance, channel): y = PReLU(((x − k) − m)·gain + shift) with
// gain = rsqrt(var + ε)·scale.
struct NormCoefficients {
  std::vector<float> offset;  // k + m is applied as (x − k) − m, so both are kept
  std::vector<float> mean;
  std::vector<float> gain;
};

NormCoefficients normCoefficients(const float* x, const std::vector<float>& sums, const float* scale,
                                  int64_t bt, int64_t n, int64_t c) {
  NormCoefficients co;
  const float count = static_cast<float>(n);
  for (int64_t b = 0; b < bt; ++b) {
    for (int64_t ch = 0; ch < c; ++ch) {
      const float s1 = sums[static_cast<size_t>((b * c + ch) * 2)];
      const float m = s1 / count;
      const float var = populationVariance(s1, sums[static_cast<size_t>((b * c + ch) * 2 + 1)], count);
      co.offset.push_back(x[b * n * c + ch]);
      co.mean.push_back(m);
      co.gain.push_back(1.0f / std::sqrt(var + kNormEpsilon) * scale[ch]);
    }
  }
  return co;
}

void normalisePReLU(const float* x, const NormCoefficients& co, const float* shift, const float* slopes,
                    int64_t bt, int64_t n, int64_t c, float* y) {
  at::parallel_for(0, bt * n, 2048, [&](int64_t begin, int64_t end) {
    for (int64_t pos = begin; pos < end; ++pos) {
      const int64_t b = pos / n;
      const float* offset = co.offset.data() + b * c;
      const float* mean = co.mean.data() + b * c;
      const float* gain = co.gain.data() + b * c;
      for (int64_t blk = 0; blk < laneBlockCount(c); ++blk) {
        const LaneBlock lanes = laneBlock(blk, c);
        const Vec8 centred = lanes.load(x + pos * c) - lanes.load(offset) - lanes.load(mean);
        const Vec8 v = vec8::fma(centred, lanes.load(gain), lanes.load(shift));
        lanes.store(y + pos * c, vec8::selectGreater(v, vec8::zero(), v, v * lanes.load(slopes)));
      }
    }
  });
}

// A planar map holds each (instance, channel) plane as one run of n values.
// Its sums are taken in eight lanes per stretch of 1024 values and gathered in
// double precision: a plane of a million values keeps the accuracy of the
// channels-last path's 256-way split.
struct PlaneSums {
  double s1 = 0, s2 = 0;
};

PlaneSums planeSums(const float* plane, int64_t n) {
  constexpr int64_t kStretch = 1024;
  const float k = plane[0];
  const Vec8 first = vec8::broadcast(k);
  const int64_t whole = n - n % kLanes;
  PlaneSums sums;
  for (int64_t start = 0; start < whole; start += kStretch) {
    Vec8 s1 = vec8::zero(), s2 = vec8::zero();
    for (int64_t q = start; q < std::min(whole, start + kStretch); q += kLanes) {
      const Vec8 v = vec8::load(plane + q) - first;
      s1 = s1 + v;
      s2 = vec8::fma(v, v, s2);
    }
    sums.s1 += vec8::sum(s1);
    sums.s2 += vec8::sum(s2);
  }
  for (int64_t q = whole; q < n; ++q) {
    const double v = plane[q] - k;
    sums.s1 += v;
    sums.s2 += v * v;
  }
  return sums;
}

// One plane's y = PReLU(((x − k) − m)·gain + shift), as normalisePReLU.
struct PlaneNorm {
  float offset, mean, gain, shift, slope;
};

float normalisedPReLU(float x, const PlaneNorm& p) {
  const float v = ((x - p.offset) - p.mean) * p.gain + p.shift;
  return v > 0.0f ? v : v * p.slope;
}

void normalisePlanePReLU(const float* plane, int64_t n, const PlaneNorm& p, float* y) {
  const Vec8 offset = vec8::broadcast(p.offset), mean = vec8::broadcast(p.mean), gain = vec8::broadcast(p.gain);
  const Vec8 shift = vec8::broadcast(p.shift), slope = vec8::broadcast(p.slope);
  const int64_t whole = n - n % kLanes;
  for (int64_t q = 0; q < whole; q += kLanes) {
    const Vec8 v = vec8::fma(vec8::load(plane + q) - offset - mean, gain, shift);
    vec8::store(y + q, vec8::selectGreater(v, vec8::zero(), v, v * slope));
  }
  for (int64_t q = whole; q < n; ++q) y[q] = normalisedPReLU(plane[q], p);
}

// Where the output planes of a planar map lie: plane (b, ch) at
// b·instance + ch·channel. Apart from the input's when the output is a run of
// channels of a wider planar array.
struct PlanePlaces {
  int64_t instance, channel;
};

void instanceNormPReLUPlanar(const float* x, const float* scale, const float* shift, const float* slopes,
                             int64_t bt, int64_t n, int64_t c, const PlanePlaces& places, float* y) {
  at::parallel_for(0, bt * c, 1, [&](int64_t begin, int64_t end) {
    for (int64_t index = begin; index < end; ++index) {
      const float* plane = x + index * n;
      const int64_t ch = index % c;
      const PlaneSums sums = planeSums(plane, n);
      const float count = static_cast<float>(n), s1 = static_cast<float>(sums.s1);
      const float var = populationVariance(s1, static_cast<float>(sums.s2), count);
      const PlaneNorm norm{plane[0], s1 / count, 1.0f / std::sqrt(var + kNormEpsilon) * scale[ch], shift[ch],
                           slopes[ch]};
      normalisePlanePReLU(plane, n, norm, y + index / c * places.instance + ch * places.channel);
    }
  });
}

// A [BT, H, W, C] map whose memory is [BT][C][H][W].
bool isPlanar(const at::Tensor& x) { return !x.is_contiguous() && x.permute({0, 3, 1, 2}).is_contiguous(); }

// A float map whose (instance, channel) planes each lie as one run of H·W
// values, wherever the runs are.
bool planesWhole(const at::Tensor& y) {
  return y.scalar_type() == at::kFloat && (y.size(2) == 1 || y.stride(2) == 1) &&
         (y.size(1) == 1 || y.stride(1) == y.size(2));
}

// ---- Mamba: convolution with SiLU ------------------------------------------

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

// ---- Mamba: selective scan --------------------------------------------------

// The per-channel constants of a scan, regrouped in lanes of eight channels.
struct ScanParameters {
  std::vector<float> a;        // −exp(A_log)·log2(e), [block][16][lane]: exp(Δ·A) = 2^(Δ·a)
  std::vector<float> dtWeight; // [block][R][lane]
  std::vector<float> dtBias;   // [block·8]
  std::vector<float> skip;     // [block·8]
};

std::vector<float> padToLanes(const float* values, int64_t d) {
  std::vector<float> padded(static_cast<size_t>(laneBlockCount(d) * kLanes), 0.0f);
  std::copy(values, values + d, padded.begin());
  return padded;
}

ScanParameters scanParameters(const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, int64_t d, int64_t r) {
  const at::Tensor negA = at::mul(at::exp(alog), -1.44269504088896341).contiguous();
  return {lanesByColumn(negA.data_ptr<float>(), d, kStateSize), lanesByColumn(dtw.data_ptr<float>(), d, r),
          padToLanes(dtb.data_ptr<float>(), d), padToLanes(dv.data_ptr<float>(), d)};
}

struct ScanShape {
  int64_t l, d, r;
  bool reverse;
  int64_t yPitch;  // floats from one output row to the next
};

// What each step of the recurrence needs but does not carry from the step
// before, per lane: Δ, Δ·u, D·u and SiLU(z).
struct ScanStep {
  Vec8 delta, deltaU, skipU, gate;
};

// Filling these for a whole sequence before the recurrence takes Δ's softplus
// and the gate's SiLU off the recurrence's critical path: interleaved, every
// step waited for its own Δ before its sixteen exponentials could start.
void prepareScanSteps(const float* u, const float* xz, const float* xdbl, const ScanParameters& p,
                      const ScanShape& shape, int64_t sequence, const LaneBlock& lanes, ScanStep* steps) {
  const int64_t l = shape.l, d = shape.d, r = shape.r;
  const int64_t rowWidth = r + 2 * kStateSize;
  const float* dtWeight = p.dtWeight.data() + (lanes.first / kLanes) * r * kLanes;
  const Vec8 dtBias = vec8::load(p.dtBias.data() + lanes.first);
  const Vec8 skip = vec8::load(p.skip.data() + lanes.first);
  for (int64_t row = sequence * l; row < (sequence + 1) * l; ++row) {
    const float* xd = xdbl + row * rowWidth;
    Vec8 delta = dtBias;
    for (int64_t j = 0; j < r; ++j) delta = vec8::fma(vec8::broadcast(xd[j]), vec8::load(dtWeight + j * kLanes), delta);
    delta = vec8::softplus(delta);
    const Vec8 uu = lanes.load(u + row * d);
    steps[row - sequence * l] = {delta, delta * uu, skip * uu, vec8::silu(lanes.load(xz + row * 2 * d + d))};
  }
}

// One sequence, eight channels, all positions in scan order.
void scanLaneBlock(const float* u, const float* xz, const float* xdbl, const ScanParameters& p,
                   const ScanShape& shape, int64_t sequence, const LaneBlock& lanes, ScanStep* steps,
                   float* y) {
  const int64_t l = shape.l, r = shape.r, blk = lanes.first / kLanes;
  const int64_t rowWidth = r + 2 * kStateSize;
  prepareScanSteps(u, xz, xdbl, p, shape, sequence, lanes, steps);
  Vec8 a[kStateSize];
  for (int64_t n = 0; n < kStateSize; ++n) a[n] = vec8::load(p.a.data() + (blk * kStateSize + n) * kLanes);
  Vec8 h[kStateSize];
  for (Vec8& state : h) state = vec8::zero();

  for (int64_t s = 0; s < l; ++s) {
    const int64_t t = shape.reverse ? l - 1 - s : s;
    const int64_t row = sequence * l + t;
    const ScanStep& step = steps[t];
    const float* bIn = xdbl + row * rowWidth + r;
    const float* cOut = bIn + kStateSize;
    // Two sums halve the chain of dependent additions per step, and the
    // unrolled states leave the loop's bookkeeping out: 5% on one thread.
    Vec8 acc[2] = {vec8::zero(), vec8::zero()};
    // Δ is a softplus, so ≥ 0, and a ≤ 0: the decays' exponents are never positive.
#pragma GCC unroll 16
    for (int64_t n = 0; n < kStateSize; ++n) {
      h[n] = vec8::fma(vec8::exp2OfNonPositive(step.delta * a[n]), h[n], step.deltaU * vec8::broadcast(bIn[n]));
      acc[n % 2] = vec8::fma(h[n], vec8::broadcast(cOut[n]), acc[n % 2]);
    }
    lanes.store(y + row * shape.yPitch, (acc[0] + acc[1] + step.skipU) * step.gate);
  }
}

#if QUIETLARK_VEC16
// Where the processor has 512-bit registers, two neighbouring lane blocks run
// as one sixteen-lane scan: half the instructions per state and per step input.

// Plain floats rather than register types: a std::vector of 64-byte aligned
// elements would need over-aligned allocation, which is not guaranteed here.
struct WideStep {
  float delta[16], deltaU[16], skipU[16], gate[16];
};

// prepareScanSteps for lane blocks blk and blk + 1 at once.
QUIETLARK_VEC16_TARGET void prepareWideSteps(const float* u, const float* xz, const float* xdbl,
                                             const ScanParameters& p, const ScanShape& shape, int64_t sequence,
                                             int64_t blk, WideStep* steps) {
  const int64_t l = shape.l, d = shape.d, r = shape.r;
  const int64_t rowWidth = r + 2 * kStateSize, first = blk * kLanes;
  const float* lowWeight = p.dtWeight.data() + blk * r * kLanes;
  const float* highWeight = lowWeight + r * kLanes;
  const __m512 dtBias = _mm512_loadu_ps(p.dtBias.data() + first);
  const __m512 skip = _mm512_loadu_ps(p.skip.data() + first);
  for (int64_t row = sequence * l; row < (sequence + 1) * l; ++row) {
    const float* xd = xdbl + row * rowWidth;
    __m512 delta = dtBias;
    for (int64_t j = 0; j < r; ++j) {
      const __m512 weight = vec16::join(vec8::load(lowWeight + j * kLanes), vec8::load(highWeight + j * kLanes));
      delta = _mm512_fmadd_ps(vec16::broadcast(xd[j]), weight, delta);
    }
    delta = vec16::softplus(delta);
    const __m512 uu = _mm512_loadu_ps(u + row * d + first);
    WideStep& step = steps[row - sequence * l];
    _mm512_storeu_ps(step.delta, delta);
    _mm512_storeu_ps(step.deltaU, _mm512_mul_ps(delta, uu));
    _mm512_storeu_ps(step.skipU, _mm512_mul_ps(skip, uu));
    _mm512_storeu_ps(step.gate, vec16::silu(_mm512_loadu_ps(xz + row * 2 * d + d + first)));
  }
}

// One sequence, lane blocks blk and blk + 1 (both full), all positions in scan
// order; `steps` holds room for one sequence of steps.
QUIETLARK_VEC16_TARGET void scanLaneBlockPair(const float* u, const float* xz, const float* xdbl,
                                              const ScanParameters& p, const ScanShape& shape, int64_t sequence,
                                              int64_t blk, WideStep* steps, float* y) {
  const int64_t l = shape.l, r = shape.r;
  const int64_t rowWidth = r + 2 * kStateSize;
  prepareWideSteps(u, xz, xdbl, p, shape, sequence, blk, steps);
  __m512 a[kStateSize];
  for (int64_t n = 0; n < kStateSize; ++n) {
    a[n] = vec16::join(vec8::load(p.a.data() + (blk * kStateSize + n) * kLanes),
                       vec8::load(p.a.data() + ((blk + 1) * kStateSize + n) * kLanes));
  }
  __m512 h[kStateSize];
  for (__m512& state : h) state = _mm512_setzero_ps();

  for (int64_t s = 0; s < l; ++s) {
    const int64_t t = shape.reverse ? l - 1 - s : s;
    const int64_t row = sequence * l + t;
    const WideStep& step = steps[t];
    const __m512 delta = _mm512_loadu_ps(step.delta), deltaU = _mm512_loadu_ps(step.deltaU);
    const float* bIn = xdbl + row * rowWidth + r;
    const float* cOut = bIn + kStateSize;
    // Two sums, as in the eight-lane scan, so that both widths add in one order.
    __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int64_t n = 0; n < kStateSize; ++n) {
      const __m512 decay = vec16::exp2(_mm512_mul_ps(delta, a[n]));
      h[n] = _mm512_fmadd_ps(decay, h[n], _mm512_mul_ps(deltaU, vec16::broadcast(bIn[n])));
      acc[n % 2] = _mm512_fmadd_ps(h[n], vec16::broadcast(cOut[n]), acc[n % 2]);
    }
    const __m512 out = _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_loadu_ps(step.skipU));
    _mm512_storeu_ps(y + row * shape.yPitch + blk * kLanes, _mm512_mul_ps(out, _mm512_loadu_ps(step.gate)));
  }
}
#endif

// Rows a scan can write as they lie: float, channels adjacent, rows evenly
// spaced across sequences (a narrowed slice of a wider row-major array).
bool writableInPlace(const at::Tensor& y) {
  return y.scalar_type() == at::kFloat && y.stride(2) == 1 && y.stride(1) >= y.size(2) &&
         y.stride(0) == y.size(1) * y.stride(1);
}

// Runs body(sequence, scratch) for sequences 0 … count − 1, handing them to
// the threads as each becomes free; every thread makes its scratch, `size`
// values of Scratch, once. Where other work on the machine takes a core away
// for a while, the other threads take over its sequences instead of waiting
// for it, as fixed shares would make them: 15% faster on a busy machine.
template <class Scratch, class Body>
void shareSequences(int64_t count, int64_t size, const Body& body) {
  std::atomic<int64_t> next{0};
  at::parallel_for(0, at::get_num_threads(), 1, [&](int64_t, int64_t) {
    std::vector<Scratch> scratch(static_cast<size_t>(size));
    for (int64_t sequence; (sequence = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      body(sequence, scratch.data());
    }
  });
}

void scanInto(const at::Tensor& uf, const at::Tensor& xzf, const at::Tensor& xdblf, const ScanParameters& p,
              const ScanShape& shape, int64_t b, float* yp) {
  const int64_t blocks = laneBlockCount(shape.d);
  const float *up = uf.data_ptr<float>(), *xzp = xzf.data_ptr<float>(), *xdp = xdblf.data_ptr<float>();
#if QUIETLARK_VEC16
  if (shape.d % (2 * kLanes) == 0 && vec16::available()) {
    shareSequences<WideStep>(b, shape.l, [&](int64_t sequence, WideStep* steps) {
      for (int64_t blk = 0; blk < blocks; blk += 2) scanLaneBlockPair(up, xzp, xdp, p, shape, sequence, blk, steps, yp);
    });
    return;
  }
#endif
  shareSequences<ScanStep>(b, shape.l, [&](int64_t sequence, ScanStep* steps) {
    for (int64_t blk = 0; blk < blocks; ++blk) {
      scanLaneBlock(up, xzp, xdp, p, shape, sequence, laneBlock(blk, shape.d), steps, yp);
    }
  });
}

// ---- bias + layer norm + residual -------------------------------------------

// Where the rows of an array lie, for any strides of the axes before its last:
// row r, counted in the order of those axes, starts at (*this)(r) values from
// the first element.
class RowPlaces {
 public:
  explicit RowPlaces(const at::Tensor& y)
      : sizes_(y.sizes().begin(), y.sizes().end() - 1), strides_(y.strides().begin(), y.strides().end() - 1) {}

  int64_t operator()(int64_t row) const {
    int64_t place = 0;
    for (size_t axis = sizes_.size(); axis-- > 0;) {
      place += row % sizes_[axis] * strides_[axis];
      row /= sizes_[axis];
    }
    return place;
  }

 private:
  std::vector<int64_t> sizes_, strides_;
};

#if QUIETLARK_VEC16
// layerNormRows with a row in four 512-bit registers and the merge bias, scale
// and shift held in registers across rows.
QUIETLARK_VEC16_TARGET void layerNormRowsWide(const float* x, const float* pb, const float* w, const float* b,
                                              const float* res, int64_t begin, int64_t end, const RowPlaces& places,
                                              float* y) {
  constexpr int lanes = 2 * kLanes;
  constexpr int kBlocks = kRowWidth / lanes;
  __m512 bias[kBlocks], scale[kBlocks], shift[kBlocks];
  for (int i = 0; i < kBlocks; ++i) {
    bias[i] = _mm512_loadu_ps(pb + i * lanes);
    scale[i] = _mm512_loadu_ps(w + i * lanes);
    shift[i] = _mm512_loadu_ps(b + i * lanes);
  }
  for (int64_t row = begin; row < end; ++row) {
    const int64_t base = row * kRowWidth;
    __m512 e[kBlocks];
    __m512 total = _mm512_setzero_ps();
    for (int i = 0; i < kBlocks; ++i) {
      e[i] = _mm512_add_ps(_mm512_loadu_ps(x + base + i * lanes), bias[i]);
      total = _mm512_add_ps(total, e[i]);
    }
    const __m512 mean = vec16::broadcast(vec16::sum(total) / kRowWidth);
    __m512 squares = _mm512_setzero_ps();
    for (__m512& v : e) {
      v = _mm512_sub_ps(v, mean);
      squares = _mm512_fmadd_ps(v, v, squares);
    }
    const __m512 gain =
        vec16::broadcast(1.0f / std::sqrt(vec16::sum(squares) / kRowWidth + kNormEpsilon));
    float* out = y + places(row);
    for (int i = 0; i < kBlocks; ++i) {
      const __m512 normed = _mm512_fmadd_ps(_mm512_mul_ps(e[i], gain), scale[i], shift[i]);
      _mm512_storeu_ps(out + i * lanes, _mm512_add_ps(normed, _mm512_loadu_ps(res + base + i * lanes)));
    }
  }
}
#endif

// The eight blocks of a row added as a tree: three additions deep instead of
// eight, which is what bounds a row (the rows' chains hardly overlap).
Vec8 pairwiseSum(const Vec8 (&v)[8]) {
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

void layerNormRows(const float* x, const float* pb, const float* w, const float* b, const float* res,
                   int64_t rows, const RowPlaces& places, float* y) {
#if QUIETLARK_VEC16
  if (vec16::available()) {
    at::parallel_for(0, rows, 256, [&](int64_t begin, int64_t end) {
      layerNormRowsWide(x, pb, w, b, res, begin, end, places, y);
    });
    return;
  }
#endif
  constexpr int kBlocks = kRowWidth / kLanes;
  at::parallel_for(0, rows, 256, [&](int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
      const int64_t base = row * kRowWidth;
      Vec8 e[kBlocks];
      for (int i = 0; i < kBlocks; ++i) e[i] = vec8::load(x + base + i * kLanes) + vec8::load(pb + i * kLanes);
      const Vec8 mean = vec8::broadcast(vec8::sum(pairwiseSum(e)) / kRowWidth);
      Vec8 squares[kBlocks];
      for (int i = 0; i < kBlocks; ++i) {
        e[i] = e[i] - mean;
        squares[i] = e[i] * e[i];
      }
      const Vec8 scale = vec8::broadcast(1.0f / std::sqrt(vec8::sum(pairwiseSum(squares)) / kRowWidth + kNormEpsilon));
      float* out = y + places(row);
      for (int i = 0; i < kBlocks; ++i) {
        const Vec8 normed = vec8::fma(e[i] * scale, vec8::load(w + i * kLanes), vec8::load(b + i * kLanes));
        vec8::store(out + i * kLanes, normed + vec8::load(res + base + i * kLanes));
      }
    }
  });
}

}  // namespace

void allowWideVectors(bool allowed) {
#if QUIETLARK_VEC16
  vec16::allowed() = allowed;
#else
  (void)allowed;
#endif
}

float populationVariance(float s1, float s2, float n) {
  const float m = s1 / n;
  return std::max(s2 / n - m * m, 0.0f);
}

void instanceNormPReLUInto(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                           const at::Tensor& slopes, const at::Tensor& y) {
  RECORD_FUNCTION("instance_norm_prelu", std::vector<c10::IValue>());
  TORCH_CHECK(x.dim() == 4, "instance norm: the map must be [BT, H, W, C], not ", x.sizes());
  TORCH_CHECK(y.sizes() == x.sizes(), "instance norm: the output ", y.sizes(), " must match the map ", x.sizes());
  at::assert_no_internal_overlap(y);
  at::assert_no_overlap(y, x);
  const int64_t bt = x.size(0), n = x.size(1) * x.size(2), c = x.size(3);
  checkVector(scale, c, "instance norm scale");
  checkVector(shift, c, "instance norm shift");
  checkVector(slopes, c, "PReLU slopes");
  if (x.numel() == 0) return;
  const at::Tensor scalef = floatRows(scale), shiftf = floatRows(shift), slopesf = floatRows(slopes);
  if (isPlanar(x)) {
    const at::Tensor planes = floatRows(x.permute({0, 3, 1, 2}));
    writeInto(
        y, planesWhole(y), [&] { return at::empty_like(planes).permute({0, 2, 3, 1}); },
        [&](const at::Tensor& out) {
          instanceNormPReLUPlanar(planes.data_ptr<float>(), scalef.data_ptr<float>(), shiftf.data_ptr<float>(),
                                  slopesf.data_ptr<float>(), bt, n, c, {out.stride(0), out.stride(3)},
                                  out.data_ptr<float>());
        });
    return;
  }
  const at::Tensor xf = floatRows(x);
  const float* xp = xf.data_ptr<float>();
  const std::vector<float> sums = instanceNormSums(xp, bt, n, c);
  const NormCoefficients co = normCoefficients(xp, sums, scalef.data_ptr<float>(), bt, n, c);
  writeInto(
      y, y.scalar_type() == at::kFloat && y.is_contiguous(), [&] { return at::empty(x.sizes(), xf.options()); },
      [&](const at::Tensor& out) {
        normalisePReLU(xp, co, shiftf.data_ptr<float>(), slopesf.data_ptr<float>(), bt, n, c, out.data_ptr<float>());
      });
}

at::Tensor emptyMapLike(const at::Tensor& x) {
  if (x.dim() != 4 || !isPlanar(x)) return at::empty(x.sizes(), x.options());
  return at::empty({x.size(0), x.size(3), x.size(1), x.size(2)}, x.options()).permute({0, 2, 3, 1});
}

at::Tensor instanceNormPReLU(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                             const at::Tensor& slopes) {
  const at::Tensor y = emptyMapLike(x);
  instanceNormPReLUInto(x, scale, shift, slopes, y);
  return y;
}

at::Tensor convSiLU(const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse) {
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
  if (k == 4 && d % (2 * kLanes) == 0 && vec16::available()) {
    taps.wide = lanesByColumn(cwf.data_ptr<float>(), d, k, 2 * kLanes);
  }
#endif
  const std::vector<float> bias = padToLanes(cbf.data_ptr<float>(), d);
  convSiLURows(xzf.data_ptr<float>(), taps, bias.data(), b * l, {l, d, k, reverse}, u.data_ptr<float>());
  return u.to(xz.scalar_type());
}

void selectiveScanInto(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                       const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                       const at::Tensor& y) {
  RECORD_FUNCTION("mamba_selective_scan", std::vector<c10::IValue>());
  TORCH_CHECK(u.dim() == 3, "selective scan: u must be [B, L, D], not ", u.sizes());
  const int64_t b = u.size(0), l = u.size(1), d = u.size(2);
  TORCH_CHECK(dtw.dim() == 2 && dtw.size(0) == d, "selective scan: dt weight must be [", d, ", R], not ",
              dtw.sizes());
  const int64_t r = dtw.size(1);
  TORCH_CHECK(xz.sizes() == at::IntArrayRef({b, l, 2 * d}), "selective scan: xz must be [", b, ", ", l, ", ",
              2 * d, "], not ", xz.sizes());
  TORCH_CHECK(xdbl.sizes() == at::IntArrayRef({b, l, r + 2 * kStateSize}), "selective scan: xdbl must be [",
              b, ", ", l, ", ", r + 2 * kStateSize, "], not ", xdbl.sizes());
  TORCH_CHECK(alog.sizes() == at::IntArrayRef({d, kStateSize}), "selective scan: A_log must be [", d, ", ",
              kStateSize, "], not ", alog.sizes());
  TORCH_CHECK(y.sizes() == u.sizes(), "selective scan: the output must be ", u.sizes(), ", not ", y.sizes());
  checkVector(dtb, d, "selective scan dt bias");
  checkVector(dv, d, "selective scan skip gain");
  if (y.numel() == 0) return;
  const at::Tensor uf = floatRows(u), xzf = floatRows(xz), xdblf = floatRows(xdbl);
  const ScanParameters p = scanParameters(floatRows(dtw), floatRows(dtb), floatRows(alog), floatRows(dv), d, r);
  writeInto(y, writableInPlace(y), [&] { return at::empty(u.sizes(), uf.options()); }, [&](const at::Tensor& out) {
    scanInto(uf, xzf, xdblf, p, {l, d, r, reverse, out.stride(1)}, b, out.data_ptr<float>());
  });
}

at::Tensor selectiveScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                         const at::Tensor& dv, bool reverse) {
  TORCH_CHECK(u.dim() == 3, "selective scan: u must be [B, L, D], not ", u.sizes());
  at::Tensor y = at::empty(u.sizes(), u.options());
  selectiveScanInto(u, xz, xdbl, dtw, dtb, alog, dv, reverse, y);
  return y;
}

void biasLayerNormResidualInto(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                               const at::Tensor& res, const at::Tensor& y) {
  RECORD_FUNCTION("bias_layer_norm_residual", std::vector<c10::IValue>());
  TORCH_CHECK(x.dim() >= 1 && x.size(-1) == kRowWidth, "layer norm: rows must be ", kRowWidth,
              " wide, the input is ", x.sizes());
  TORCH_CHECK(res.sizes() == x.sizes(), "layer norm: the residual ", res.sizes(), " must match the input ",
              x.sizes());
  TORCH_CHECK(y.sizes() == x.sizes(), "layer norm: the output ", y.sizes(), " must match the input ", x.sizes());
  at::assert_no_internal_overlap(y);
  at::assert_no_overlap(y, x);
  at::assert_no_overlap(y, res);
  checkVector(pb, kRowWidth, "merge bias");
  checkVector(w, kRowWidth, "layer norm scale");
  checkVector(b, kRowWidth, "layer norm shift");
  const at::Tensor xf = floatRows(x), resf = floatRows(res);
  const at::Tensor pbf = floatRows(pb), wf = floatRows(w), bf = floatRows(b);
  writeInto(
      y, y.scalar_type() == at::kFloat && y.stride(-1) == 1, [&] { return at::empty(x.sizes(), xf.options()); },
      [&](const at::Tensor& out) {
        layerNormRows(xf.data_ptr<float>(), pbf.data_ptr<float>(), wf.data_ptr<float>(), bf.data_ptr<float>(),
                      resf.data_ptr<float>(), x.numel() / kRowWidth, RowPlaces(out), out.data_ptr<float>());
      });
}

at::Tensor biasLayerNormResidual(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                 const at::Tensor& b, const at::Tensor& res) {
  at::Tensor y = at::empty(x.sizes(), x.options());
  biasLayerNormResidualInto(x, pb, w, b, res, y);
  return y;
}

const KernelSet& fusedKernels() {
  static const KernelSet kernels{instanceNormPReLUInto, convSiLU, selectiveScanInto, biasLayerNormResidualInto};
  return kernels;
}
