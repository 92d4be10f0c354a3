#include "train/ScanFunction.h"

#include <torch/csrc/autograd/custom_function.h>

#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "train/ScanGradient.h"

namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

struct SelectiveScanFunction : torch::autograd::Function<SelectiveScanFunction> {
  static at::Tensor forward(AutogradContext* ctx, const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                            const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                            const at::Tensor& dv, bool reverse, VectorWidth width) {
    ctx->save_for_backward({u, xz, xdbl, dtw, dtb, alog, dv});
    ctx->saved_data["reverse"] = reverse;
    // The kernel computes in float32; a network run in double, to check its
    // gradients, takes the composition, which computes in double.
    if (u.scalar_type() == at::kDouble) return composed::selectiveScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse);
    return selectiveScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse, width);
  }

  static variable_list backward(AutogradContext* ctx, variable_list outputGradients) {
    const variable_list saved = ctx->get_saved_variables();
    const bool reverse = ctx->saved_data["reverse"].toBool();
    const ScanGradients g = selectiveScanBackward(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5],
                                                  saved[6], reverse, outputGradients[0]);
    return {g.u, g.xz, g.xdbl, g.dtw, g.dtb, g.alog, g.dv, at::Tensor(), at::Tensor()};
  }
};

}  // namespace

at::Tensor differentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, bool reverse, VectorWidth width) {
  return SelectiveScanFunction::apply(u, xz, xdbl, dtw, dtb, alog, dv, reverse, width);
}
