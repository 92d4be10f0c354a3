#pragma once

#include <cstdint>

// The BLAS the array library loaded (libblas.so.3, OpenBLAS on the machines we
// ship to), reached directly for its single-precision product. Looked up at
// run time: libblas.so.3 may resolve to an implementation without the CBLAS
// interface or without OpenBLAS's thread controls, and then the functions
// below say so instead of failing to link.
namespace blas {

// c [m, n] = a [m, k] · b [n, k]ᵀ, all row-major with rows lda, ldb, ldc
// apart. False, and nothing written, when the loaded BLAS has no cblas_sgemm.
bool timesTransposed(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int64_t m,
                     int64_t n, int64_t k);

bool available();

// How OpenBLAS runs its products in parallel: a pool of threads of its own
// (the pthread build), the OpenMP pool the rest of the process shares (the
// OpenMP build), or not at all.
enum class Threading { ownPool, openMP, none };
Threading threading();

// The threads OpenBLAS's own pool runs a product on; no effect where the
// BLAS has no such pool.
void setThreads(int threads);

}  // namespace blas
