#include "core/kernels/Kernels.h"

#include <ATen/Parallel.h>
#include <ATen/record_function.h>

#include <atomic>

#include "core/kernels/KernelSupport.h"
#include "core/kernels/VectorMathWide.h"

using namespace kernels;

namespace {

// The per-channel constants of a scan, regrouped in lanes of eight channels.
struct ScanParameters {
  std::vector<float> a;        // −exp(A_log)·log2(e), [block][16][lane]: exp(Δ·A) = 2^(Δ·a)
  std::vector<float> dtWeight; // [block][R][lane]
  std::vector<float> dtBias;   // [block·8]
  std::vector<float> skip;     // [block·8]
};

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
              const ScanShape& shape, int64_t b, float* yp, VectorWidth width) {
  const int64_t blocks = laneBlockCount(shape.d);
  const float *up = uf.data_ptr<float>(), *xzp = xzf.data_ptr<float>(), *xdp = xdblf.data_ptr<float>();
#if QUIETLARK_VEC16
  if (shape.d % (2 * kLanes) == 0 && width == VectorWidth::lanes16) {
    shareSequences<WideStep>(b, shape.l, [&](int64_t sequence, WideStep* steps) {
      for (int64_t blk = 0; blk < blocks; blk += 2) scanLaneBlockPair(up, xzp, xdp, p, shape, sequence, blk, steps, yp);
    });
    return;
  }
#else
  (void)width;
#endif
  shareSequences<ScanStep>(b, shape.l, [&](int64_t sequence, ScanStep* steps) {
    for (int64_t blk = 0; blk < blocks; ++blk) {
      scanLaneBlock(up, xzp, xdp, p, shape, sequence, laneBlock(blk, shape.d), steps, yp);
    }
  });
}

}  // namespace

void selectiveScanInto(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                       const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                       const at::Tensor& y, VectorWidth width) {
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
    scanInto(uf, xzf, xdblf, p, {l, d, r, reverse, out.stride(1)}, b, out.data_ptr<float>(), width);
  });
}

at::Tensor selectiveScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                         const at::Tensor& dv, bool reverse, VectorWidth width) {
  TORCH_CHECK(u.dim() == 3, "selective scan: u must be [B, L, D], not ", u.sizes());
  at::Tensor y = at::empty(u.sizes(), u.options());
  selectiveScanInto(u, xz, xdbl, dtw, dtb, alog, dv, reverse, y, width);
  return y;
}
