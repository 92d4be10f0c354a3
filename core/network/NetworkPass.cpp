/*
 * Picks the dense blocks' memory layout from the vector width.
 */
#include "core/network/NetworkPass.h"

DenseLayout fastestDenseLayout(VectorWidth width) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return width == VectorWidth::lanes16 ? DenseLayout::channelsLast : DenseLayout::planar;
#else
  (void)width;
  // Off x86-64, or under other compilers, the width plays no part.
  return DenseLayout::channelsLast;
#endif
}
