/*
 * Settles once per process how many lanes the fused kernels use, from two processor features and
 * one environment variable; both features are required, since the sixteen-lane functions are
 * compiled for the pair of them.
 */
#include "core/kernels/VectorWidth.h"

#include <cstdlib>
#include <cstring>

namespace {

bool processorHasWideVectors() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

}  // namespace

bool holdsToNarrowVectors(const char* vectorWidth) {
  return vectorWidth != nullptr && std::strcmp(vectorWidth, "256") == 0;
}

VectorWidth processVectorWidth() {
  static const VectorWidth width =
      processorHasWideVectors() && !holdsToNarrowVectors(std::getenv("QUIETLARK_VECTOR_WIDTH"))
          ? VectorWidth::lanes16
          : VectorWidth::lanes8;
  return width;
}
