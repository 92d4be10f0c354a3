/*
 * Computes the gradients of the selective scan by hand, one channel of one sequence at a time. A
 * forward sweep recomputes step sizes, decays, gates and states into a scratch buffer, and a
 * backward sweep walks the steps in reverse, carrying the gradient of the state and collecting
 * those of the inputs and weights. Sequences are shared out among threads; each writes its own
 * rows and its own copy of the weight gradients, and the entry point sums those copies over the
 * batch. The entry point also checks shapes and makes the inputs dense, which the raw pointer
 * arithmetic relies on.
 */
#include "train/ScanGradient.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "core/kernels/Kernels.h"
#include "core/kernels/VectorMath.h"

// at::parallel_for's OpenMP loop is compiled here, in its header: without
// OpenMP this file would sweep every sequence on one thread, at a third of
// the trainer's speed, and say nothing.
#if AT_PARALLEL_OPENMP && !defined(_OPENMP)
#error "train/ScanGradient.cpp must be compiled with OpenMP (see quietlark_training in CMakeLists.txt)"
#endif

namespace {

// Softplus passes its argument through above this, as the forward scan does.
constexpr double kSoftplusLinearAbove = 20.0;

template <class T>
struct ScanInputs {
  // Dense row-major arrays: u and gy are [B, L, D], xz is [B, L, 2D], xdbl is [B, L, R + 32] and
  // dtw is [D, R].
  const T *u, *xz, *xdbl, *dtw, *dtb, *a, *dv, *gy;  // a = −exp(A_log), [D][16]
  int64_t l, d, r;
  bool reverse;
};

template <class T>
struct ScanOutputs {
  T *u, *z, *xdbl;  // per position
  // A copy per sequence keeps threads from adding into the same weight gradient, so no lock is
  // needed.
  T *dtw, *dtb, *a, *dv;  // per sequence: [B][D][R], [B][D], [B][D][16], [B][D]
};

template <class T>
T sigmoid(T v) {
  return T(1) / (T(1) + std::exp(-v));
}

template <class T>
T softplus(T v) {
  // Above 20 the dropped part, ln(1 + e^−v), is below 2.1e-9, while the exponential would overflow
  // in float near 89.
  return v > T(kSoftplusLinearAbove) ? v : std::log1p(std::exp(v));
}

// Per (sequence, channel): what the forward sweep computed at each step, kept
// for the backward sweep. The states are 16 values per position.
template <class T>
struct ChannelSweep {
  // Indexed by scan step, not by position; h and decay hold state k of step s at s·16 + k.
  std::vector<T> h, decay, delta, rawDelta;
  std::vector<T> deltaSlope;  // ∂Δ/∂raw: softplus's slope, 1 where it passes raw through
  std::vector<T> gate;        // sigmoid(z), the output gate's
  explicit ChannelSweep(int64_t l)
      : h(static_cast<size_t>(l * kStateSize)),
        decay(static_cast<size_t>(l * kStateSize)),
        delta(static_cast<size_t>(l)),
        rawDelta(static_cast<size_t>(l)),
        deltaSlope(static_cast<size_t>(l)),
        gate(static_cast<size_t>(l)) {}
};

// The exponentials are most of the sweep's time; in float they go eight lanes
// at a time, where the scalar library calls took an eighth of a training step.
// Double, the precision the gradient checks run in, keeps the library's.
template <class T>
void softplusAll(T* values, int64_t count) {
  // The index carries over from the lanes to the scalar loop, which finishes the remainder: of 100
  // floats, 96 go in lanes and 4 singly. In double the scalar loop does them all.
  int64_t i = 0;
  if constexpr (std::is_same_v<T, float>) {
    for (; i + vec8::kLanes <= count; i += vec8::kLanes)
      vec8::store(values + i, vec8::softplus(vec8::load(values + i)));
  }
  for (; i < count; ++i) values[i] = softplus(values[i]);
}

template <class T>
void sigmoidAll(T* values, int64_t count) {
  int64_t i = 0;
  if constexpr (std::is_same_v<T, float>) {
    const vec8::Vec8 one = vec8::broadcast(1.0f);
    for (; i + vec8::kLanes <= count; i += vec8::kLanes)
      vec8::store(values + i, one / (one + vec8::exp(vec8::zero() - vec8::load(values + i))));
  }
  for (; i < count; ++i) values[i] = sigmoid(values[i]);
}

// e^(Δ·a) for each state.
template <class T>
void stateDecays(T delta, const T* a, T* decay) {
  if constexpr (std::is_same_v<T, float> && kStateSize % vec8::kLanes == 0) {
    for (int64_t k = 0; k < kStateSize; k += vec8::kLanes)
      vec8::store(decay + k, vec8::exp(vec8::broadcast(delta) * vec8::load(a + k)));
  } else {
    for (int64_t k = 0; k < kStateSize; ++k) decay[k] = std::exp(delta * a[k]);
  }
}

// The row of scan step s: positions run backwards in a reverse scan.
template <class T>
int64_t rowOf(const ScanInputs<T>& in, int64_t seq, int64_t s) {
  // With L = 100, step 0 of sequence 2 is row 200 in a forward scan and row 299 in a reverse one.
  // Both sweeps find their rows through this, so neither needs a reverse case of its own.
  return seq * in.l + (in.reverse ? in.l - 1 - s : s);
}

// Per step: the raw step size, Δ = softplus(raw), its slope and the output gate.
template <class T>
void recomputeStepSizes(const ScanInputs<T>& in, int64_t seq, int64_t c, ChannelSweep<T>& sweep) {
  // A row of xdbl holds R step-size features, then the 16 values that feed the states, then the 16
  // that read them out.
  const int64_t l = in.l, d = in.d, r = in.r, width = r + 2 * kStateSize;
  for (int64_t s = 0; s < l; ++s) {
    const T* xd = in.xdbl + rowOf(in, seq, s) * width;
    T raw = in.dtb[c];
    for (int64_t j = 0; j < r; ++j) raw += xd[j] * in.dtw[c * r + j];
    sweep.rawDelta[static_cast<size_t>(s)] = raw;
  }
  std::copy(sweep.rawDelta.begin(), sweep.rawDelta.end(), sweep.delta.begin());
  softplusAll(sweep.delta.data(), l);
  std::copy(sweep.rawDelta.begin(), sweep.rawDelta.end(), sweep.deltaSlope.begin());
  sigmoidAll(sweep.deltaSlope.data(), l);
  // The slope has to belong to the branch softplus took: where raw passes straight through it is
  // exactly 1, not the sigmoid's value just below.
  for (int64_t s = 0; s < l; ++s)
    if (sweep.rawDelta[static_cast<size_t>(s)] > T(kSoftplusLinearAbove)) sweep.deltaSlope[static_cast<size_t>(s)] = 1;
  // The second half of each xz row holds z, the gate's input.
  for (int64_t s = 0; s < l; ++s) sweep.gate[static_cast<size_t>(s)] = in.xz[rowOf(in, seq, s) * 2 * d + d + c];
  sigmoidAll(sweep.gate.data(), l);
}

template <class T>
void recomputeStates(const ScanInputs<T>& in, int64_t seq, int64_t c, ChannelSweep<T>& sweep) {
  const int64_t d = in.d, r = in.r, width = r + 2 * kStateSize;
  const T* a = in.a + c * kStateSize;
  recomputeStepSizes(in, seq, c, sweep);
  T h[kStateSize] = {};
  for (int64_t s = 0; s < in.l; ++s) {
    const int64_t row = rowOf(in, seq, s);
    const T delta = sweep.delta[static_cast<size_t>(s)];
    const T deltaU = delta * in.u[row * d + c];
    const T* b = in.xdbl + row * width + r;
    T* decay = sweep.decay.data() + s * kStateSize;
    stateDecays(delta, a, decay);
    // From a zero state, h becomes e^(Δ·a)·h + Δ·u·b. With a decay of 0.5, h = 2 and Δ·u·b = 1 it
    // stays at 2.
    for (int64_t k = 0; k < kStateSize; ++k) h[k] = decay[k] * h[k] + deltaU * b[k];
    std::copy(h, h + kStateSize, sweep.h.begin() + s * kStateSize);
  }
}

// The backward sweep of one channel of one sequence, in reverse scan order.
template <class T>
void sweepBackward(const ScanInputs<T>& in, int64_t seq, int64_t c, const ChannelSweep<T>& sweep,
                   const ScanOutputs<T>& out) {
  const int64_t l = in.l, d = in.d, r = in.r, width = r + 2 * kStateSize;
  const T* a = in.a + c * kStateSize;
  const T skip = in.dv[c];
  // The gradient by the state, carried from later steps to earlier ones. It starts at zero because
  // nothing reads the state after the last step.
  T gh[kStateSize] = {};
  T gA[kStateSize] = {};
  T gSkip = 0, gBias = 0;
  std::vector<T> gWeight(static_cast<size_t>(r), T(0));
  for (int64_t s = l - 1; s >= 0; --s) {
    const int64_t row = rowOf(in, seq, s);
    const T* xd = in.xdbl + row * width;
    const T *b = xd + r, *cOut = xd + r + kStateSize;
    // The D channels share xdbl's rows, so its gradients are added, not assigned: the array must
    // start zeroed, and one sequence's channels must stay on one thread.
    T* gxd = out.xdbl + row * width;
    const T uu = in.u[row * d + c], z = in.xz[row * 2 * d + d + c], gy = in.gy[row * d + c];
    const T* h = sweep.h.data() + s * kStateSize;
    const T* hPrev = s > 0 ? h - kStateSize : nullptr;
    const T* decays = sweep.decay.data() + s * kStateSize;
    const T delta = sweep.delta[static_cast<size_t>(s)];

    // The output is scanned·z·sigmoid(z). Its slope in z is scanned·gate·(1 + z·(1 − gate)), which
    // at z = 0, where the gate is 0.5, is half of scanned.
    T scanned = skip * uu;
    for (int64_t k = 0; k < kStateSize; ++k) scanned += h[k] * cOut[k];
    const T gate = sweep.gate[static_cast<size_t>(s)];
    const T gScanned = gy * z * gate;
    out.z[row * d + c] = gy * scanned * gate * (T(1) + z * (T(1) - gate));
    gSkip += gScanned * uu;
    T gu = gScanned * skip;

    T gDelta = 0, gDeltaU = 0;
    for (int64_t k = 0; k < kStateSize; ++k) {
      gxd[r + kStateSize + k] += gScanned * h[k];
      // The order matters: gh first takes in this step's output, then serves the gradients of what
      // made h, and last is multiplied by the decay to become the previous state's gradient.
      // Scaled any earlier, it would give wrong shares to b and Δ.
      gh[k] += gScanned * cOut[k];
      const T decay = decays[k];
      const T before = hPrev ? hPrev[k] : T(0);
      const T gDecay = gh[k] * before * decay;  // ∂/∂(Δ·a) of decay·h_prev
      gDelta += gDecay * a[k];
      gA[k] += gDecay * delta;
      gDeltaU += gh[k] * b[k];
      gxd[r + k] += gh[k] * delta * uu;
      gh[k] *= decay;
    }
    // Δ acts twice, in the decay's exponent and in the product Δ·u, so both shares meet here
    // before going back through softplus.
    gDelta += gDeltaU * uu;
    gu += gDeltaU * delta;
    out.u[row * d + c] = gu;

    const T gRaw = gDelta * sweep.deltaSlope[static_cast<size_t>(s)];
    gBias += gRaw;
    for (int64_t j = 0; j < r; ++j) {
      gWeight[static_cast<size_t>(j)] += gRaw * xd[j];
      gxd[j] += gRaw * in.dtw[c * r + j];
    }
  }
  const int64_t at = seq * d + c;
  out.dv[at] = gSkip;
  out.dtb[at] = gBias;
  std::copy(gWeight.begin(), gWeight.end(), out.dtw + at * r);
  // ∂a/∂A_log = a, as a = −exp(A_log).
  for (int64_t k = 0; k < kStateSize; ++k) out.a[at * kStateSize + k] = gA[k] * a[k];
}

template <class T>
void runBackward(const ScanInputs<T>& in, const ScanOutputs<T>& out, int64_t sequences) {
  // A grain of 1 lets a thread take as little as one sequence. Each range has one scratch sweep,
  // reused without clearing because recomputeStates overwrites its entries before sweepBackward
  // reads them.
  at::parallel_for(0, sequences, 1, [&](int64_t first, int64_t last) {
    ChannelSweep<T> sweep(in.l);
    for (int64_t seq = first; seq < last; ++seq) {
      for (int64_t c = 0; c < in.d; ++c) {
        recomputeStates(in, seq, c, sweep);
        sweepBackward(in, seq, c, sweep, out);
      }
    }
  });
}

}  // namespace

ScanGradients selectiveScanBackward(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                    const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                    const at::Tensor& dv, bool reverse, const at::Tensor& gy) {
  // The sweeps index raw pointers without bounds checks, so a wrong shape has to be stopped here.
  TORCH_CHECK(u.dim() == 3, "scan backward: u must be [B, L, D], not ", u.sizes());
  const int64_t b = u.size(0), l = u.size(1), d = u.size(2);
  TORCH_CHECK(dtw.dim() == 2 && dtw.size(0) == d, "scan backward: dt weight must be [D, R], not ", dtw.sizes());
  const int64_t r = dtw.size(1);
  TORCH_CHECK(xz.sizes() == at::IntArrayRef({b, l, 2 * d}), "scan backward: xz is ", xz.sizes());
  TORCH_CHECK(xdbl.sizes() == at::IntArrayRef({b, l, r + 2 * kStateSize}), "scan backward: xdbl is ", xdbl.sizes());
  TORCH_CHECK(alog.sizes() == at::IntArrayRef({d, kStateSize}), "scan backward: A_log is ", alog.sizes());
  TORCH_CHECK(gy.sizes() == u.sizes(), "scan backward: the output gradient is ", gy.sizes());
  TORCH_CHECK(dtb.numel() == d && dv.numel() == d, "scan backward: dt bias and skip gain need ", d, " values");

  const at::ScalarType type = u.scalar_type();
  // The sweeps need one element type and gapless rows: a sliced or transposed input is copied, and
  // one that already fits is used as it is.
  auto dense = [type](const at::Tensor& t) { return t.to(type).contiguous(); };
  const at::Tensor uc = dense(u), xzc = dense(xz), xdc = dense(xdbl), dtwc = dense(dtw), dtbc = dense(dtb),
                   ac = -at::exp(dense(alog)), dvc = dense(dv), gyc = dense(gy);
  const auto options = uc.options();
  // Arrays the sweep assigns can start uninitialised; xdbl's gradient is added to and must start
  // at zero.
  at::Tensor gu = at::empty({b, l, d}, options), gz = at::empty({b, l, d}, options);
  at::Tensor gxdbl = at::zeros({b, l, r + 2 * kStateSize}, options);
  at::Tensor gdtw = at::empty({b, d, r}, options), gdtb = at::empty({b, d}, options);
  at::Tensor ga = at::empty({b, d, kStateSize}, options), gdv = at::empty({b, d}, options);

  AT_DISPATCH_FLOATING_TYPES(type, "selective_scan_backward", [&] {
    const ScanInputs<scalar_t> in{uc.data_ptr<scalar_t>(),   xzc.data_ptr<scalar_t>(),  xdc.data_ptr<scalar_t>(),
                                  dtwc.data_ptr<scalar_t>(), dtbc.data_ptr<scalar_t>(), ac.data_ptr<scalar_t>(),
                                  dvc.data_ptr<scalar_t>(),  gyc.data_ptr<scalar_t>(),  l,
                                  d,                         r,                         reverse};
    const ScanOutputs<scalar_t> out{gu.data_ptr<scalar_t>(),   gz.data_ptr<scalar_t>(),   gxdbl.data_ptr<scalar_t>(),
                                    gdtw.data_ptr<scalar_t>(), gdtb.data_ptr<scalar_t>(), ga.data_ptr<scalar_t>(),
                                    gdv.data_ptr<scalar_t>()};
    runBackward(in, out, b);
  });
  // The sweeps read only the z half of xz, so the first half gets a zero gradient. Weight
  // gradients lose their batch axis: dtw's [B, D, R] sums to [D, R].
  return {gu,        at::cat({at::zeros_like(gz), gz}, 2), gxdbl,       gdtw.sum(0), gdtb.sum(0),
          ga.sum(0), gdv.sum(0)};
}
