#pragma once

// Sixteen float lanes in one 512-bit register, for the kernels' hottest loops
// on processors that have such registers. The functions carry the target
// attribute, so this header builds with the project's AVX2 flags; a kernel
// takes them when the width it is given (VectorWidth.h, chosen once for the
// kernel set) is sixteen lanes. Each
// function computes what its eight-lane namesake in VectorMath.h computes, in
// the same order of operations, so both paths give the same values; exp2 alone
// parts ways below 2^−126, where this one goes to zero and that one holds.

#include "core/kernels/VectorMath.h"
#include "core/kernels/VectorWidth.h"

#if QUIETLARK_VEC8_AVX2 && (defined(__GNUC__) || defined(__clang__))
#define QUIETLARK_VEC16 1
#define QUIETLARK_VEC16_TARGET __attribute__((target("avx512f,avx512dq")))

namespace vec16 {

// The all-lanes masked forms below stand for the plain ones, whose headers in
// GCC 12 start from a self-initialised register and trip -Wmaybe-uninitialized.
constexpr __mmask16 kAll = 0xffff;

QUIETLARK_VEC16_TARGET inline __m512 join(vec8::Vec8 low, vec8::Vec8 high) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(low.v), high.v, 1);
}

QUIETLARK_VEC16_TARGET inline __m512 broadcast(float s) { return _mm512_set1_ps(s); }

// The sum of the sixteen lanes: the two halves added, then as vec8::sum.
QUIETLARK_VEC16_TARGET inline float sum(__m512 a) {
  const __m256 low = _mm512_maskz_extractf32x8_ps(0xff, a, 0);
  const __m256 high = _mm512_maskz_extractf32x8_ps(0xff, a, 1);
  return vec8::sum({_mm256_add_ps(low, high)});
}

// 2^x within 2 ulp: 0 far below −126, +inf above 128, NaN stays NaN (the
// clamp keeps ±inf from turning into inf − inf). One scalef applies 2^n and
// handles underflow and overflow.
QUIETLARK_VEC16_TARGET inline __m512 exp2(__m512 x) {
  const __m512 v = _mm512_maskz_max_ps(kAll, broadcast(-160.0f), _mm512_maskz_min_ps(kAll, broadcast(129.0f), x));
  const __m512 n = _mm512_maskz_roundscale_ps(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 f = _mm512_sub_ps(v, n);
  __m512 p = broadcast(vec8::kExp2Polynomial[0]);
  for (int i = 1; i < vec8::kExp2Degree + 1; ++i) p = _mm512_fmadd_ps(p, f, broadcast(vec8::kExp2Polynomial[i]));
  return _mm512_maskz_scalef_ps(kAll, p, n);
}

// e^x as vec8::exp computes it.
QUIETLARK_VEC16_TARGET inline __m512 exp(__m512 x) {
  const __mmask16 tooLow = _mm512_cmp_ps_mask(x, broadcast(vec8::kExpLowest), _CMP_LT_OQ);
  const __mmask16 tooHigh = _mm512_cmp_ps_mask(x, broadcast(vec8::kExpHighest), _CMP_GT_OQ);
  const __m512 saturated = _mm512_maskz_min_ps(kAll, broadcast(vec8::kExpSaturation), x);
  __m512 v = _mm512_maskz_max_ps(kAll, broadcast(vec8::kExpLowest), saturated);
  const __m512 n = _mm512_maskz_roundscale_ps(kAll, _mm512_mul_ps(v, broadcast(1.44269504088896341f)),
                                              _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm512_fnmadd_ps(n, broadcast(vec8::kLn2High), v);
  v = _mm512_fnmadd_ps(n, broadcast(vec8::kLn2Low), v);
  __m512 p = broadcast(vec8::kExpPolynomial[0]);
  for (int i = 1; i < vec8::kExpDegree + 1; ++i) p = _mm512_fmadd_ps(p, v, broadcast(vec8::kExpPolynomial[i]));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(v, v), _mm512_add_ps(v, broadcast(1.0f)));
  const __m512 result = _mm512_maskz_scalef_ps(kAll, p, n);
  return _mm512_mask_blend_ps(tooHigh, _mm512_maskz_mov_ps(static_cast<__mmask16>(~tooLow), result),
                              broadcast(INFINITY));
}

// x / (1 + e^−x).
QUIETLARK_VEC16_TARGET inline __m512 silu(__m512 x) {
  return _mm512_div_ps(x, _mm512_add_ps(broadcast(1.0f), exp(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

// ln(1 + e^x) as vec8::softplus computes it.
QUIETLARK_VEC16_TARGET inline __m512 softplus(__m512 x) {
  const __mmask16 positive = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GT_OQ);
  const __m512 u = exp(_mm512_mask_sub_ps(x, positive, _mm512_setzero_ps(), x));
  const __m512 s = _mm512_div_ps(u, _mm512_add_ps(u, broadcast(2.0f)));
  const __m512 s2 = _mm512_mul_ps(s, s);
  __m512 p = broadcast(2.0f / 15);
  for (int k = 13; k >= 3; k -= 2) p = _mm512_fmadd_ps(p, s2, broadcast(2.0f / static_cast<float>(k)));
  const __m512 log1pU = _mm512_fmadd_ps(s, broadcast(2.0f), _mm512_mul_ps(_mm512_mul_ps(s, s2), p));
  return _mm512_add_ps(_mm512_maskz_mov_ps(positive, x), log1pU);
}

}  // namespace vec16

#endif
