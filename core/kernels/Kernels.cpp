/*
 * Bundles the fused kernels into one shared table and sets the flag that permits sixteen-lane
 * vectors.
 */
#include "core/kernels/Kernels.h"

#include "core/kernels/VectorMathWide.h"

void allowWideVectors(bool allowed) {
#if QUIETLARK_VEC16
  vec16::allowed() = allowed;
#else
  (void)allowed;
#endif
}

const KernelSet& fusedKernels() {
  static const KernelSet kernels{instanceNormPReLUInto, convSiLU, selectiveScanInto, biasLayerNormResidualInto};
  return kernels;
}
