/*
 * Binds a vector width into the fused kernels, so callers get ready-made functions that take no
 * width; both sets are built on the first request and shared by reference from then on.
 */
#include "core/kernels/Kernels.h"

namespace {

KernelSet kernelsFor(VectorWidth width) {
  // The instance norm takes no width, so both sets hold the same function. The lambdas capture
  // width by value because they outlive this call.
  return {instanceNormPReLUInto,
          [width](const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse) {
            return convSiLU(xz, cw, cb, reverse, width);
          },
          [width](const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                  const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                  const at::Tensor& y) { selectiveScanInto(u, xz, xdbl, dtw, dtb, alog, dv, reverse, y, width); },
          [width](const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                  const at::Tensor& res,
                  const at::Tensor& y) { biasLayerNormResidualInto(x, pb, w, b, res, y, width); }};
}

}  // namespace

const KernelSet& fusedKernels(VectorWidth width) {
  static const KernelSet narrow = kernelsFor(VectorWidth::lanes8);
  static const KernelSet wide = kernelsFor(VectorWidth::lanes16);
  return width == VectorWidth::lanes16 ? wide : narrow;
}
