#pragma once

#include <cstdint>

// c [m, n] = a [m, k] · w [n, k]ᵀ, every array row-major and contiguous, on
// the compute pool the fused kernels use. Written for the Mamba layers' tall
// and narrow products (m in the tens of thousands, k and n at most a few
// hundred): w is regrouped once per call into panels of 16 columns, and each
// tile of 6 rows of a meets every panel while it is in the nearest cache.
void productKernel(const float* a, int64_t m, int64_t k, const float* w, int64_t n, float* c);
