/*
 * Runs the Mamba stages of the time-frequency blocks on the engine's kernels. For a computed
 * stage, stageRows allocates one array with a slice for each direction and one for the stage
 * input, direction fills a slice through the shared mixer, and merge adds the input, multiplies
 * the whole by one folded weight and normalises the result. Both directions must have run before
 * the merge, since the array starts uninitialised. mambaLayer is the separate form of a single
 * direction, with its own out_proj and residual. Weight shapes that do not fit are refused with a
 * CoreError naming the tensor.
 */
#include "core/network/MambaBlocks.h"

#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <sstream>
#include <vector>

#include "core/chunks/CoreError.h"
#include "core/kernels/Products.h"
#include "core/network/InferenceOps.h"

namespace {

std::string shapeText(at::IntArrayRef shape) {
  std::ostringstream text;
  text << shape;
  return text.str();
}

// A weights file of another network: the layer must not go on to its kernel.
[[noreturn]] void refuse(const std::string& weightName, const at::Tensor& weight, const std::string& need) {
  throw CoreError(CoreError::Kind::caught,
                  "weight " + weightName + " has shape " + shapeText(weight.sizes()) + ", " + need);
}

// x_proj's output holds, for each row, the step-size inputs and two sets of state values, so its
// width must be R + 2 · 16: 36 for a step rank of 4.
void checkScanFits(const MambaDirectionWeights& w, const at::Tensor& xdbl) {
  if (w.aLog.dim() != 2 || w.aLog.size(1) != kStateSize) {
    refuse(w.name + ".A_log", w.aLog,
           "the selective scan needs [" + std::to_string(w.aLog.size(0)) + ", " + std::to_string(kStateSize) + "]");
  }
  // −1 marks a dt_proj.weight that is not a matrix, which has no rank to read and is refused
  // below.
  const int64_t rank = w.dtWeight.dim() == 2 ? w.dtWeight.size(1) : -1;
  if (rank < 0 || xdbl.size(-1) != rank + 2 * kStateSize) {
    refuse(w.name + ".x_proj.weight", w.xProj,
           "the selective scan needs " + std::to_string(rank + 2 * kStateSize) + " rows for " + w.name +
               ".dt_proj.weight of shape " + shapeText(w.dtWeight.sizes()));
  }
}

// in_proj gives two halves of the inner width, so 256 rows mean D = 128.
int64_t innerWidth(const MambaDirectionWeights& w) { return w.inProj.size(0) / 2; }

// The residual adds the layer's input to its output, so out_proj must return to the input's width.
void checkOutProjFits(const MambaDirectionWeights& w, const at::Tensor& x) {
  const int64_t inner = innerWidth(w);
  if (w.outProj.dim() != 2 || w.outProj.size(0) != x.size(-1) || w.outProj.size(1) != inner) {
    refuse(w.name + ".out_proj.weight", w.outProj,
           "the layer's output must be " + shapeText(x.sizes()) + " like its input, from " + std::to_string(inner) +
               " inner channels");
  }
}

// The merge multiplies the directions' outputs s + y_f·W_fᵀ and s + y_b·W_bᵀ,
// side by side, by output_projᵀ = [P_f, P_b]ᵀ. That is linear in y_f, y_b and s:
//   y_f·(P_f·W_f)ᵀ + y_b·(P_b·W_b)ᵀ + s·(P_f + P_b)ᵀ,
// so one product of the stage rows with this weight stands for both out_proj
// products, their residual additions and the merge product. Folded in double,
// it differs from the three products by rounding only.
at::Tensor foldedMergeWeight(const StageWeights& m) {
  if (m.outputProj.dim() != 2 || m.outputProj.size(0) != kRowWidth || m.outputProj.size(1) != 2 * kRowWidth) {
    refuse(m.name + ".output_proj.weight", m.outputProj,
           "the merge needs [" + std::to_string(kRowWidth) + ", " + std::to_string(2 * kRowWidth) +
               "] to give rows of " + std::to_string(kRowWidth) + " from both directions");
  }
  // Each direction's part is [64, 64] · [64, D] = [64, D]. With the residual's [64, 64] beside
  // them the weight is [64, D_f + D_b + 64], or [64, 320] for D = 128, its columns in the order of
  // the stage rows' slices.
  const at::Tensor p = m.outputProj.to(at::kDouble);
  const at::Tensor forwardPart = p.narrow(1, 0, kRowWidth), backwardPart = p.narrow(1, kRowWidth, kRowWidth);
  return at::cat({at::mm(forwardPart, m.forward.outProj.to(at::kDouble)),
                  at::mm(backwardPart, m.backward.outProj.to(at::kDouble)), forwardPart + backwardPart},
                 1)
      .to(m.outputProj.scalar_type());
}

}  // namespace

at::Tensor MixerKernels::product(const at::Tensor& x, const at::Tensor& w, const char* scope) const {
  // The mark lasts until the function returns, so it covers the product.
  RECORD_FUNCTION(scope, std::vector<c10::IValue>());
  return timesTransposed(x, w);
}

at::Tensor MixerKernels::convSiLU(const at::Tensor& xz, const MambaDirectionWeights& w, bool reverse) const {
  return kernels.convSiLU(xz, w.convWeight, w.convBias, reverse);
}

at::Tensor MixerKernels::scan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const MambaDirectionWeights& w, bool reverse, const at::Tensor& out) const {
  // Checked before the kernel is entered, as it takes its sizes from these tensors.
  checkScanFits(w, xdbl);
  kernels.selectiveScanInto(u, xz, xdbl, w.dtWeight, w.dtBias, w.aLog, w.skip, reverse, out);
  return out;
}

void mambaMixerInto(const KernelSet& kernels, const at::Tensor& x, const MambaDirectionWeights& w, bool reverse,
                    const at::Tensor& y) {
  structure::mixer(MixerKernels{kernels}, x, w, reverse, y);
}

at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaDirectionWeights& w, bool reverse) {
  // Checked first, so a misfit is refused before the mixer does its work.
  checkOutProjFits(w, x);
  const at::Tensor y = at::empty({x.size(0), x.size(1), innerWidth(w)}, x.options());
  mambaMixerInto(kernels, x, w, reverse, y);
  RECORD_FUNCTION("mamba_out_proj", std::vector<c10::IValue>());
  return x + timesTransposed(y, w.outProj);
}

InferenceOps::StageRows InferenceOps::stageRows(const at::Tensor& s, const StageWeights& stage) const {
  return evaluated([&] {
    TORCH_CHECK(s.dim() == 4, "a stage runs over sequences [B, A, L, C], not ", s.sizes());
    StageRows rows;
    rows.input = s;
    rows.sequences = s.reshape({s.size(0) * s.size(1), s.size(2), s.size(3)});
    rows.forwardWidth = innerWidth(stage.forward);
    rows.backwardWidth = innerWidth(stage.backward);
    const at::Tensor& x = rows.sequences;
    // With both inner widths 128, the forward direction owns columns 0–127, the backward 128–255
    // and the input 256–319.
    rows.values = at::empty({x.size(0), x.size(1), rows.forwardWidth + rows.backwardWidth + x.size(2)}, x.options());
    return rows;
  });
}

at::Tensor InferenceOps::direction(StageRows& rows, const MambaDirectionWeights& w, bool reverse) const {
  return evaluated([&] {
    const at::Tensor& x = rows.sequences;
    // out_proj is not applied here, but the merge folds it into its weight, so its shape is
    // settled now.
    checkOutProjFits(w, x);
    // A view, not a copy: what the mixer writes to y lands in the rows the merge multiplies.
    const at::Tensor y = reverse ? rows.values.narrow(-1, rows.forwardWidth, rows.backwardWidth)
                                 : rows.values.narrow(-1, 0, rows.forwardWidth);
    mambaMixerInto(kernels_, x, w, reverse, y);
    return y;
  });
}

at::Tensor InferenceOps::merge(StageRows& rows, const at::Tensor&, const at::Tensor&,
                               const StageWeights& stage) const {
  return evaluated([&] {
    // The stage is captured by value, so the closure does not depend on the caller's reference.
    const at::Tensor folded = network_.derived(stage.name, [stage] { return foldedMergeWeight(stage); })();
    const at::Tensor& s = rows.sequences;
    const at::IntArrayRef stageShape = rows.input.sizes();
    at::Tensor merged;
    {
      RECORD_FUNCTION("mamba_out_proj_merge", std::vector<c10::IValue>());
      // The input goes into the last slice before the product, where the folded weight's residual
      // columns meet it.
      rows.values.narrow(-1, rows.forwardWidth + rows.backwardWidth, s.size(2)).copy_(s);
      merged = timesTransposed(rows.values, folded);
    }
    at::Tensor out = at::empty({stageShape[0], stageShape[2], stageShape[1], stageShape[3]}, s.options());
    // The kernel sees its output as [B, A, L, 64] through the transposed view, while `out` itself
    // is [B, L, A, 64]. Writing through the view spares a separate transposing copy.
    kernels_.biasLayerNormResidualInto(merged.reshape(stageShape), stage.outputBias, stage.normScale, stage.normShift,
                                       s.reshape(stageShape), out.transpose(1, 2));
    return out;
  });
}

at::Tensor InferenceOps::identityStage(const at::Tensor& s, const StageWeights&) const {
  // A view sharing the input's storage, with the same axes as a merged result, so what follows
  // reads either alike.
  return evaluated([&] { return s.transpose(1, 2); });
}
