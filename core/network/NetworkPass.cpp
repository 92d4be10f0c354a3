/*
 * Chooses planar dense blocks only for x86-64 GCC or Clang builds without wide vectors.
 */
#include "core/network/NetworkPass.h"

#include "core/kernels/VectorWidth.h"

DenseLayout fastestDenseLayout() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return wideVectorsAvailable() ? DenseLayout::channelsLast : DenseLayout::planar;
#else
  return DenseLayout::channelsLast;
#endif
}
