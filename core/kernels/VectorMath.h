#pragma once

// Eight float lanes and the few functions the fused kernels need on them.
// With AVX2 and FMA a lane set is one 256-bit register; without them the same
// code runs on a plain array, so the kernels build on any processor.

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define QUIETLARK_VEC8_AVX2 1
#endif

namespace vec8 {

constexpr int kLanes = 8;

// 2^f for f in [−½, ½], highest power first: 1 + f·P(f), within 1.82 ulp over
// every float of the range (checked exhaustively). Fitted to the least
// maximum error in ulps rather than relative error, which is what lets degree 5
// do: a multiply-add less on the selective scan's hottest chain, 10% there.
constexpr int kExp2Degree = 5;
constexpr float kExp2Polynomial[kExp2Degree + 1] = {1.3225736165e-3f, 9.6717871726e-3f, 5.5508916673e-2f,
                                                    2.4022236675e-1f, 6.9314682889e-1f, 1.0f};

// e^r for r in [−½ ln 2, ½ ln 2] as 1 + r + r²·P(r), highest power first.
constexpr int kExpDegree = 5;
constexpr float kExpPolynomial[kExpDegree + 1] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                                  4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
// The range e^x covers (see exp), and ln 2 split in two parts: n·ln 2 is
// subtracted in two steps, so that the remainder keeps full precision.
constexpr float kExpLowest = -87.3365448f;
constexpr float kExpSaturation = 88.3f;
constexpr float kExpHighest = 88.7228391f;
constexpr float kLn2High = 0.693359375f;
constexpr float kLn2Low = -2.12194440e-4f;

#if QUIETLARK_VEC8_AVX2

struct Vec8 {
  __m256 v;
};

inline Vec8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void store(float* p, Vec8 a) { _mm256_storeu_ps(p, a.v); }
inline Vec8 broadcast(float s) { return {_mm256_set1_ps(s)}; }
inline Vec8 zero() { return {_mm256_setzero_ps()}; }
inline Vec8 operator+(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Vec8 operator-(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Vec8 operator*(Vec8 a, Vec8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Vec8 operator/(Vec8 a, Vec8 b) { return {_mm256_div_ps(a.v, b.v)}; }
// a·b + c with one rounding.
inline Vec8 fma(Vec8 a, Vec8 b, Vec8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
// Per lane: a when a > b (false for NaN), else c.
inline Vec8 selectGreater(Vec8 a, Vec8 b, Vec8 whenGreater, Vec8 otherwise) {
  return {_mm256_blendv_ps(otherwise.v, whenGreater.v, _mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ))};
}

inline float sum(Vec8 a) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// e^x, within 1.3 ulp up to x = 88.3; NaN stays NaN, results below the smallest
// normal float flush to zero, above the largest become +inf, and the narrow
// band in between saturates at e^88.3 (the scale 2^n must stay finite).
inline Vec8 exp(Vec8 x) {
  const __m256 lo = _mm256_set1_ps(kExpLowest);
  const __m256 tooLow = _mm256_cmp_ps(x.v, lo, _CMP_LT_OQ);
  const __m256 tooHigh = _mm256_cmp_ps(x.v, _mm256_set1_ps(kExpHighest), _CMP_GT_OQ);
  // Operands ordered so that a NaN input passes through min and max.
  __m256 v = _mm256_max_ps(lo, _mm256_min_ps(_mm256_set1_ps(kExpSaturation), x.v));
  // e^x = 2^n · e^r with n = round(x / ln 2), r = x − n·ln 2.
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), v);
  v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), v);
  __m256 p = _mm256_set1_ps(kExpPolynomial[0]);
  for (int i = 1; i < kExpDegree + 1; ++i) p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kExpPolynomial[i]));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(v, v), _mm256_add_ps(v, _mm256_set1_ps(1.0f)));
  const __m256i exponent =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  __m256 result = _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
  result = _mm256_andnot_ps(tooLow, result);
  return {_mm256_blendv_ps(result, _mm256_set1_ps(INFINITY), tooHigh)};
}

// 2^v for v already within [−126, 127], or NaN; see exp2. Rounding to an
// integer by the processor's rounding instruction rather than by adding and
// subtracting 1.5·2^23: one operation less on the longest chain, and 6% on the
// selective scan, which spends most of its time here. n goes straight into the
// exponent field of the polynomial's value; that scales by 2^n exactly as long
// as the result is a normal float, which the lower bound keeps so: n = −126
// only comes with a fraction ≥ 0, whose polynomial is ≥ 1. A NaN converts to
// the integer 0x80000000, which the shift clears, so the polynomial's NaN
// comes through.
inline Vec8 exp2OfClamped(__m256 v) {
  const __m256 n = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 f = _mm256_sub_ps(v, n);
  __m256 p = _mm256_set1_ps(kExp2Polynomial[0]);
  for (int i = 1; i < kExp2Degree + 1; ++i) p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(kExp2Polynomial[i]));
  const __m256i exponentStep = _mm256_slli_epi32(_mm256_cvtps_epi32(n), 23);
  return {_mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(p), exponentStep))};
}

// 2^x for x in [−126, 127], within 2 ulp; below −126 the result stays at the
// smallest normal float, 2^−126, and NaN stays NaN. Cheaper than exp: the
// caller folds log2(e) into its constants once.
inline Vec8 exp2(Vec8 x) {
  // Operands ordered so that a NaN input passes through min and max.
  return exp2OfClamped(_mm256_max_ps(_mm256_set1_ps(-126.0f), _mm256_min_ps(_mm256_set1_ps(127.0f), x.v)));
}

// exp2 of x ≤ 0 (or NaN), as the scan's decays are: the upper clamp has
// nothing to do there, and leaving it out is another 3% on the scan.
inline Vec8 exp2OfNonPositive(Vec8 x) { return exp2OfClamped(_mm256_max_ps(_mm256_set1_ps(-126.0f), x.v)); }

#else

struct Vec8 {
  float v[kLanes];
};

template <class F>
inline Vec8 map(Vec8 a, F f) {
  for (float& x : a.v) x = f(x);
  return a;
}
template <class F>
inline Vec8 zip(Vec8 a, Vec8 b, F f) {
  for (int i = 0; i < kLanes; ++i) a.v[i] = f(a.v[i], b.v[i]);
  return a;
}

inline Vec8 load(const float* p) {
  Vec8 a;
  for (int i = 0; i < kLanes; ++i) a.v[i] = p[i];
  return a;
}
inline void store(float* p, Vec8 a) {
  for (int i = 0; i < kLanes; ++i) p[i] = a.v[i];
}
inline Vec8 broadcast(float s) {
  Vec8 a;
  for (float& x : a.v) x = s;
  return a;
}
inline Vec8 zero() { return broadcast(0.0f); }
inline Vec8 operator+(Vec8 a, Vec8 b) { return zip(a, b, [](float x, float y) { return x + y; }); }
inline Vec8 operator-(Vec8 a, Vec8 b) { return zip(a, b, [](float x, float y) { return x - y; }); }
inline Vec8 operator*(Vec8 a, Vec8 b) { return zip(a, b, [](float x, float y) { return x * y; }); }
inline Vec8 operator/(Vec8 a, Vec8 b) { return zip(a, b, [](float x, float y) { return x / y; }); }
inline Vec8 fma(Vec8 a, Vec8 b, Vec8 c) {
  for (int i = 0; i < kLanes; ++i) a.v[i] = std::fma(a.v[i], b.v[i], c.v[i]);
  return a;
}
inline Vec8 selectGreater(Vec8 a, Vec8 b, Vec8 whenGreater, Vec8 otherwise) {
  for (int i = 0; i < kLanes; ++i) otherwise.v[i] = a.v[i] > b.v[i] ? whenGreater.v[i] : otherwise.v[i];
  return otherwise;
}
inline float sum(Vec8 a) {
  float s = 0.0f;
  for (float x : a.v) s += x;
  return s;
}
inline Vec8 exp(Vec8 x) { return map(x, [](float s) { return std::exp(s); }); }
inline Vec8 exp2(Vec8 x) { return map(x, [](float s) { return std::exp2(std::max(s, -126.0f)); }); }
inline Vec8 exp2OfNonPositive(Vec8 x) { return exp2(x); }

#endif

// A partial lane set: the first `count` lanes from p, the others zero.
inline Vec8 loadFirst(const float* p, int count) {
  float lanes[kLanes] = {};
  for (int i = 0; i < count; ++i) lanes[i] = p[i];
  return load(lanes);
}
inline void storeFirst(float* p, Vec8 a, int count) {
  float lanes[kLanes];
  store(lanes, a);
  for (int i = 0; i < count; ++i) p[i] = lanes[i];
}

// x / (1 + e^−x).
inline Vec8 silu(Vec8 x) { return x / (broadcast(1.0f) + exp(zero() - x)); }

// ln(1 + e^x) within 3 ulp, as max(x, 0) + ln(1 + u) with u = e^−|x| in
// (0, 1], and ln(1 + u) = 2·atanh(s) with s = u / (2 + u) in (0, ⅓]: the
// series 2s + 2s³/3 + … + 2s¹⁵/15 leaves under 1e-9 behind. Unlike ln(1 + e^x)
// taken literally, u keeps its digits where e^x is small next to 1, and no
// general logarithm is needed: a third faster. Far above zero the sum is x.
inline Vec8 softplus(Vec8 x) {
  const Vec8 u = exp(selectGreater(x, zero(), zero() - x, x));
  const Vec8 s = u / (u + broadcast(2.0f));
  const Vec8 s2 = s * s;
  Vec8 p = broadcast(2.0f / 15);
  for (int k = 13; k >= 3; k -= 2) p = fma(p, s2, broadcast(2.0f / static_cast<float>(k)));
  // The leading term added last, so that it keeps its precision.
  const Vec8 log1pU = fma(s, broadcast(2.0f), s * s2 * p);
  return selectGreater(x, zero(), x, zero()) + log1pU;
}

}  // namespace vec8
