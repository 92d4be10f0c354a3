/*
 * Adds a bias to each 64-value row, normalises the row, scales and shifts it and adds a residual.
 * The entry point checks shapes and overlap, turns the inputs into dense float rows and picks
 * where to write: straight into y, or into a float scratch array copied to y afterwards. The row
 * loop then runs on sixteen or eight lanes, split over threads. Inputs are indexed densely, while
 * the output place of each row comes from y's strides.
 */
#include "core/kernels/Kernels.h"

#include <ATen/MemoryOverlap.h>
#include <ATen/Parallel.h>
#include <ATen/record_function.h>

#include <cmath>

#include "core/kernels/KernelSupport.h"
#include "core/kernels/VectorMathWide.h"

using namespace kernels;

namespace {

// Where the rows of an array lie, for any strides of the axes before its last:
// row r, counted in the order of those axes, starts at (*this)(r) values from
// the first element.
class RowPlaces {
 public:
  explicit RowPlaces(const at::Tensor& y)
      : sizes_(y.sizes().begin(), y.sizes().end() - 1), strides_(y.strides().begin(), y.strides().end() - 1) {}

  // Peels the row number apart from the innermost axis outwards. With sizes [2, 3] and strides
  // [64, 128], row 4 gives 4 % 3 = 1, so 128, then 1 % 2 = 1, so 64: it starts at 192. A one-axis
  // array has no axes here, and its single row starts at 0.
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
    // Centres the row in place: the output loop below reads these deviations, not the biased
    // inputs.
    for (__m512& v : e) {
      v = _mm512_sub_ps(v, mean);
      squares = _mm512_fmadd_ps(v, v, squares);
    }
    // Epsilon sits inside the root, so a constant row divides by sqrt(1e-5) rather than by zero;
    // its deviations are about zero and the output is roughly shift plus residual.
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
                   int64_t rows, const RowPlaces& places, float* y, VectorWidth width) {
#if QUIETLARK_VEC16
  // Without the sixteen-lane code compiled in, a lanes16 request runs the eight-lane loop below.
  // The widths add in different orders, so their last bits can differ.
  if (width == VectorWidth::lanes16) {
    at::parallel_for(0, rows, 256, [&](int64_t begin, int64_t end) {
      layerNormRowsWide(x, pb, w, b, res, begin, end, places, y);
    });
    return;
  }
#else
  (void)width;
#endif
  constexpr int kBlocks = kRowWidth / kLanes;
  // A row depends on no other row, so how the rows are split between threads does not change the
  // values.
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

void biasLayerNormResidualInto(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                               const at::Tensor& res, const at::Tensor& y, VectorWidth width) {
  RECORD_FUNCTION("bias_layer_norm_residual", std::vector<c10::IValue>());
  TORCH_CHECK(x.dim() >= 1 && x.size(-1) == kRowWidth, "layer norm: rows must be ", kRowWidth,
              " wide, the input is ", x.sizes());
  TORCH_CHECK(res.sizes() == x.sizes(), "layer norm: the residual ", res.sizes(), " must match the input ",
              x.sizes());
  TORCH_CHECK(y.sizes() == x.sizes(), "layer norm: the output ", y.sizes(), " must match the input ", x.sizes());
  // Threads write different rows at once, so no two elements of y may share memory, as they would
  // in an expanded view.
  at::assert_no_internal_overlap(y);
  // Rows of x and res are still being read while others are written, and y may be laid out
  // differently, so a shared buffer could lose values not yet read.
  at::assert_no_overlap(y, x);
  at::assert_no_overlap(y, res);
  checkVector(pb, kRowWidth, "merge bias");
  checkVector(w, kRowWidth, "layer norm scale");
  checkVector(b, kRowWidth, "layer norm shift");
  // These named tensors keep any converted copies alive while the row loop uses their raw
  // pointers.
  const at::Tensor xf = floatRows(x), resf = floatRows(res);
  const at::Tensor pbf = floatRows(pb), wf = floatRows(w), bf = floatRows(b);
  // Only the 64 values of a row must be adjacent; the other axes may have any strides. A y of
  // another type, or with its last axis strided, goes through the scratch array.
  writeInto(
      y, y.scalar_type() == at::kFloat && y.stride(-1) == 1, [&] { return at::empty(x.sizes(), xf.options()); },
      [&](const at::Tensor& out) {
        // The places are taken from out, not y, because the scratch array has its own strides. An
        // input of [2, 3, 64] gives 384 / 64 = 6 rows.
        layerNormRows(xf.data_ptr<float>(), pbf.data_ptr<float>(), wf.data_ptr<float>(), bf.data_ptr<float>(),
                      resf.data_ptr<float>(), x.numel() / kRowWidth, RowPlaces(out), out.data_ptr<float>(), width);
      });
}

at::Tensor biasLayerNormResidual(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                 const at::Tensor& b, const at::Tensor& res, VectorWidth width) {
  at::Tensor y = at::empty(x.sizes(), x.options());
  biasLayerNormResidualInto(x, pb, w, b, res, y, width);
  return y;
}
