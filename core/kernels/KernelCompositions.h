#pragma once

#include <ATen/Tensor.h>

#include "core/kernels/Kernels.h"

// The fused kernels' twins built from plain array operations: the same inputs,
// outputs and values up to rounding, and no code in common with the kernels.
// They keep the kernels honest in the tests and give the benchmarks their
// baseline. Each computes in float32 (in double for double arguments) and
// returns its first argument's type.
namespace composed {

at::Tensor instanceNormPReLU(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                             const at::Tensor& slopes);

void instanceNormPReLUInto(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                           const at::Tensor& slopes, const at::Tensor& y);

at::Tensor convSiLU(const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse);

at::Tensor selectiveScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                         const at::Tensor& dv, bool reverse);

void selectiveScanInto(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                       const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                       const at::Tensor& y);

at::Tensor biasLayerNormResidual(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                 const at::Tensor& b, const at::Tensor& res);

void biasLayerNormResidualInto(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                               const at::Tensor& res, const at::Tensor& y);

}  // namespace composed

const KernelSet& composedKernels();
