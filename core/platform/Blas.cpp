/*
 * Calls the BLAS that is already loaded in the process through function pointers found by name.
 * Each lookup happens once, on first use, and its result is kept, a null one included, so the
 * library must be loaded before the first call here. Callers get a plain answer when a symbol is
 * absent: false, Threading::none, or no effect.
 */
#include "core/platform/Blas.h"

// cblas_sgemm and the library's thread setting, looked up in the process by
// dlsym (OpenBLAS here; macOS's Accelerate exports cblas_sgemm too).

#include <dlfcn.h>

#include <climits>
#include <initializer_list>

namespace blas {

namespace {

// The standard CBLAS enumeration values.
constexpr int kRowMajor = 101;
constexpr int kNoTrans = 111;
constexpr int kTrans = 112;

using Sgemm = void (*)(int order, int transA, int transB, int m, int n, int k, float alpha, const float* a, int lda,
                       const float* b, int ldb, float beta, float* c, int ldc);
using SetThreads = void (*)(int);
using GetParallel = int (*)();

template <class Function>
Function lookUp(const char* name) {
  // RTLD_DEFAULT searches the libraries already loaded into the global scope and loads none
  // itself.
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

Sgemm sgemm() {
  static const Sgemm found = lookUp<Sgemm>("cblas_sgemm");
  return found;
}

}  // namespace

bool available() { return sgemm() != nullptr; }

bool timesTransposed(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int64_t m,
                     int64_t n, int64_t k) {
  if (!available()) return false;
  for (const int64_t size : {lda, ldb, ldc, m, n, k}) {
    // The interface takes int, so a larger size would be cut by the casts below. False thus also
    // means "too large", with c untouched.
    if (size > INT_MAX) return false;
  }
  // With beta 0, c is overwritten and its old contents do not matter. As b is transposed, its rows
  // hold k values, so ldb must be at least k.
  sgemm()(kRowMajor, kNoTrans, kTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), 1.0f, a,
          static_cast<int>(lda), b, static_cast<int>(ldb), 0.0f, c, static_cast<int>(ldc));
  return true;
}

Threading threading() {
  static const GetParallel getParallel = lookUp<GetParallel>("openblas_get_parallel");
  if (getParallel == nullptr) return Threading::none;
  switch (getParallel()) {
    case 1:
      return Threading::ownPool;
    case 2:
      return Threading::openMP;
    default:
      return Threading::none;
  }
}

void setThreads(int threads) {
  static const SetThreads setter = lookUp<SetThreads>("openblas_set_num_threads");
  if (setter != nullptr) setter(threads);
}

}  // namespace blas
