#include "core/kernels/Kernels.h"

#include <ATen/MemoryOverlap.h>
#include <ATen/Parallel.h>
#include <ATen/record_function.h>

#include <cmath>

#include "core/kernels/KernelSupport.h"

using namespace kernels;

namespace {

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

}  // namespace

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
