/*
 * Wraps the selective scan as two custom autograd functions that save the seven input tensors and
 * no intermediate states. One normally runs the kernel forward and hands the backward pass to the
 * handwritten sweep; the other runs the composition forward and, in backward, records it again
 * over slices of rows and lets autograd differentiate each. Both return their gradients in the
 * order of forward's arguments.
 */
#include "train/ScanFunction.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>
#include <torch/csrc/autograd/autograd.h>
#include <torch/csrc/autograd/custom_function.h>

#include <algorithm>
#include <vector>

#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "train/Autocast.h"
#include "train/ScanGradient.h"

namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

struct SelectiveScanFunction : torch::autograd::Function<SelectiveScanFunction> {
  static at::Tensor forward(AutogradContext* ctx, const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                            const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                            const at::Tensor& dv, bool reverse, VectorWidth width) {
    // Backward reads these by position, 0 to 6, so the order here and there must agree.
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
    // The last two entries stand for reverse and width: autograd expects a gradient slot for each
    // argument of forward, tensor or not.
    return {g.u, g.xz, g.xdbl, g.dtw, g.dtb, g.alog, g.dv, at::Tensor(), at::Tensor()};
  }
};

// Rows differentiated together: about `values` in each of the arrays the
// recorded recurrence keeps over all its steps.
int64_t rowsPerSlice(const at::Tensor& u, int64_t values) {
  // With L = 128, D = 256 and 16 states a row takes 2^19 values, so a budget of 2^25 gives 64
  // rows. The inner max avoids dividing by zero for an empty dimension; the outer one gives a row
  // larger than the budget a slice of its own, so the caller's loop still advances.
  const int64_t perRow = u.size(1) * u.size(2) * kStateSize;
  return std::max<int64_t>(1, values / std::max<int64_t>(perRow, 1));
}

struct ComposedScanFunction : torch::autograd::Function<ComposedScanFunction> {
  static at::Tensor forward(AutogradContext* ctx, const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                            const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                            const at::Tensor& dv, bool reverse, int64_t valuesPerSlice) {
    ctx->save_for_backward({u, xz, xdbl, dtw, dtb, alog, dv});
    ctx->saved_data["reverse"] = reverse;
    ctx->saved_data["values_per_slice"] = valuesPerSlice;
    const CudaAutocast float32(false);
    return composed::selectiveScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse);
  }

  static variable_list backward(AutogradContext* ctx, variable_list outputGradients) {
    const variable_list saved = ctx->get_saved_variables();
    const bool reverse = ctx->saved_data["reverse"].toBool();
    const at::Tensor& u = saved[0];
    const int64_t rows = u.size(0), slice = rowsPerSlice(u, ctx->saved_data["values_per_slice"].toInt());
    std::vector<at::Tensor> rowGradients[3];
    variable_list weightGradients;
    for (int64_t first = 0; first < rows; first += slice) {
      const int64_t n = std::min(slice, rows - first);
      // The engine runs backward with grad mode off unless a graph of the gradients is asked for,
      // so recording is turned on for the rerun.
      const at::AutoGradMode recorded(true);
      const CudaAutocast float32(false);
      variable_list inputs;
      for (size_t i = 0; i < saved.size(); ++i) {
        // u, xz and xdbl have a row per sequence and are cut to the slice; the four weights are
        // shared by the rows and go in whole. Detaching makes each a leaf, so the recorded graph
        // covers this slice alone.
        const at::Tensor part = i < 3 ? saved[i].narrow(0, first, n) : saved[i];
        inputs.push_back(part.detach().requires_grad_(true));
      }
      const at::Tensor y = composed::selectiveScan(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                                   inputs[5], inputs[6], reverse);
      const variable_list g = torch::autograd::grad({y}, inputs, {outputGradients[0].narrow(0, first, n)});
      for (size_t i = 0; i < 3; ++i) rowGradients[i].push_back(g[i]);
      // Row gradients belong to separate rows and are joined at the end, while each slice yields a
      // partial gradient of the same weights, which must be added: 150 rows at 64 a slice give
      // parts of 64, 64 and 22.
      if (weightGradients.empty()) {
        weightGradients.assign(g.begin() + 3, g.end());
      } else {
        for (size_t i = 3; i < g.size(); ++i) weightGradients[i - 3] = weightGradients[i - 3] + g[i];
      }
    }
    variable_list out;
    for (auto& parts : rowGradients) out.push_back(at::cat(parts, 0));
    out.insert(out.end(), weightGradients.begin(), weightGradients.end());
    out.push_back(at::Tensor());
    out.push_back(at::Tensor());
    return out;
  }
};

}  // namespace

at::Tensor composedDifferentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                      const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                      const at::Tensor& dv, bool reverse, int64_t valuesPerSlice) {
  return ComposedScanFunction::apply(u, xz, xdbl, dtw, dtb, alog, dv, reverse, valuesPerSlice);
}

at::Tensor differentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, bool reverse, VectorWidth width) {
  return SelectiveScanFunction::apply(u, xz, xdbl, dtw, dtb, alog, dv, reverse, width);
}
