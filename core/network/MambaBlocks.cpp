#include "core/network/MambaBlocks.h"

#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <memory>
#include <sstream>
#include <vector>

#include "core/CoreError.h"
#include "core/kernels/Products.h"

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

void checkScanFits(const MambaWeights& w, const at::Tensor& xdbl) {
  if (w.aLog.dim() != 2 || w.aLog.size(1) != kStateSize) {
    refuse(w.prefix + ".A_log", w.aLog,
           "the selective scan needs [" + std::to_string(w.aLog.size(0)) + ", " + std::to_string(kStateSize) + "]");
  }
  const int64_t rank = w.dtWeight.dim() == 2 ? w.dtWeight.size(1) : -1;
  if (rank < 0 || xdbl.size(-1) != rank + 2 * kStateSize) {
    refuse(w.prefix + ".x_proj.weight", w.xProj,
           "the selective scan needs " + std::to_string(rank + 2 * kStateSize) + " rows for " + w.prefix +
               ".dt_proj.weight of shape " + shapeText(w.dtWeight.sizes()));
  }
}

int64_t innerWidth(const MambaWeights& w) { return w.inProj.size(0) / 2; }

void checkOutProjFits(const MambaWeights& w, const at::Tensor& x) {
  const int64_t inner = innerWidth(w);
  if (w.outProj.dim() != 2 || w.outProj.size(0) != x.size(-1) || w.outProj.size(1) != inner) {
    refuse(w.prefix + ".out_proj.weight", w.outProj,
           "the layer's output must be " + shapeText(x.sizes()) + " like its input, from " + std::to_string(inner) +
               " inner channels");
  }
}

// What the merge multiplies, [N, L, D_f + D_b + 64]: the forward and the
// backward direction's scan results, then the stage input. Each direction
// writes its slice where the merge reads it; the first to run allocates it.
struct StageRows {
  int64_t forwardWidth = 0, backwardWidth = 0;
  at::Tensor values;

  at::Tensor slice(const at::Tensor& s, int64_t first, int64_t width) {
    if (!values.defined()) {
      values = at::empty({s.size(0), s.size(1), forwardWidth + backwardWidth + s.size(2)}, s.options());
    }
    return values.narrow(-1, first, width);
  }
  at::Tensor scanSlice(const at::Tensor& s, bool reverse) {
    return reverse ? slice(s, forwardWidth, backwardWidth) : slice(s, 0, forwardWidth);
  }
  at::Tensor inputSlice(const at::Tensor& s) { return slice(s, forwardWidth + backwardWidth, s.size(2)); }
};

struct MergeWeights {
  std::string prefix;
  at::Tensor outputProj, outputBias, normWeight, normBias;
  at::Tensor forwardOutProj, backwardOutProj;
};

// The merge multiplies the directions' outputs s + y_f·W_fᵀ and s + y_b·W_bᵀ,
// side by side, by output_projᵀ = [P_f, P_b]ᵀ. That is linear in y_f, y_b and s:
//   y_f·(P_f·W_f)ᵀ + y_b·(P_b·W_b)ᵀ + s·(P_f + P_b)ᵀ,
// so one product of the stage rows with this weight stands for both out_proj
// products, their residual additions and the merge product. Folded in double,
// it differs from the three products by rounding only.
at::Tensor foldedMergeWeight(const MergeWeights& m) {
  if (m.outputProj.dim() != 2 || m.outputProj.size(0) != kRowWidth || m.outputProj.size(1) != 2 * kRowWidth) {
    refuse(m.prefix + ".output_proj.weight", m.outputProj,
           "the merge needs [" + std::to_string(kRowWidth) + ", " + std::to_string(2 * kRowWidth) +
               "] to give rows of " + std::to_string(kRowWidth) + " from both directions");
  }
  const at::Tensor p = m.outputProj.to(at::kDouble);
  const at::Tensor forwardPart = p.narrow(1, 0, kRowWidth), backwardPart = p.narrow(1, kRowWidth, kRowWidth);
  return at::cat({at::mm(forwardPart, m.forwardOutProj.to(at::kDouble)),
                  at::mm(backwardPart, m.backwardOutProj.to(at::kDouble)), forwardPart + backwardPart},
                 1)
      .to(m.outputProj.scalar_type());
}

// s [B·A, L, 64] holds the sequences of a stage input [B, A, L, 64]; the
// result is laid out [B, L, A, 64], the layer norm writing each row there.
at::Tensor mergeDirections(const KernelSet& kernels, const at::Tensor& s, at::IntArrayRef stageShape,
                           StageRows& rows, const MergeWeights& m, const at::Tensor& folded) {
  at::Tensor merged;
  {
    RECORD_FUNCTION("mamba_out_proj_merge", std::vector<c10::IValue>());
    rows.inputSlice(s).copy_(s);
    merged = timesTransposed(rows.values, folded);
  }
  at::Tensor out = at::empty({stageShape[0], stageShape[2], stageShape[1], stageShape[3]}, s.options());
  kernels.biasLayerNormResidualInto(merged.reshape(stageShape), m.outputBias, m.normWeight, m.normBias,
                                    s.reshape(stageShape), out.transpose(1, 2));
  return out;
}

Deferred direction(const PassContext& pass, const Deferred& s, const MambaWeights& w, bool reverse,
                   const std::shared_ptr<StageRows>& rows) {
  const KernelSet kernels = pass.kernels();
  return pass.checkpoint(Deferred([kernels, s, w, reverse, rows] {
    const at::Tensor& x = s.get();
    checkOutProjFits(w, x);
    at::Tensor y = rows->scanSlice(x, reverse);
    mambaMixerInto(kernels, x, w, reverse, y);
    return y;
  }));
}

// A stage the weights make an identity: its input, laid out as a computed
// stage's result is read ([B, L, A, 64] seen from [B, A, L, 64]). Its weights
// are still read, in the computed stage's order, so that a file lacking one
// fails the same way.
Deferred identityStage(const PassContext& pass, const Deferred& stageInput, const std::string& prefix) {
  for (const char* direction : {".forward_blocks", ".backward_blocks"}) readMambaWeights(pass, prefix + direction);
  for (const char* name : {".output_proj.weight", ".output_proj.bias", ".norm.weight", ".norm.bias"}) {
    pass.weight(prefix + name);
  }
  return Deferred([stageInput] { return stageInput.get().transpose(1, 2); });
}

}  // namespace

MambaWeights readMambaWeights(const PassContext& pass, const std::string& prefix) {
  MambaWeights w;
  w.prefix = prefix;
  w.inProj = pass.weight(prefix + ".in_proj.weight");
  w.convWeight = pass.weight(prefix + ".conv1d.weight");
  w.convBias = pass.weight(prefix + ".conv1d.bias");
  w.xProj = pass.weight(prefix + ".x_proj.weight");
  w.dtWeight = pass.weight(prefix + ".dt_proj.weight");
  w.dtBias = pass.weight(prefix + ".dt_proj.bias");
  w.aLog = pass.weight(prefix + ".A_log");
  w.skip = pass.weight(prefix + ".D");
  w.outProj = pass.weight(prefix + ".out_proj.weight");
  return w;
}

void mambaMixerInto(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse,
                    const at::Tensor& y) {
  at::Tensor xz;
  {
    RECORD_FUNCTION("mamba_in_proj", std::vector<c10::IValue>());
    xz = timesTransposed(x, w.inProj);
  }
  const at::Tensor u = kernels.convSiLU(xz, w.convWeight, w.convBias, reverse);
  at::Tensor xdbl;
  {
    RECORD_FUNCTION("mamba_x_proj", std::vector<c10::IValue>());
    xdbl = timesTransposed(u, w.xProj);
  }
  checkScanFits(w, xdbl);
  kernels.selectiveScanInto(u, xz, xdbl, w.dtWeight, w.dtBias, w.aLog, w.skip, reverse, y);
}

at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse) {
  checkOutProjFits(w, x);
  const at::Tensor y = at::empty({x.size(0), x.size(1), innerWidth(w)}, x.options());
  mambaMixerInto(kernels, x, w, reverse, y);
  RECORD_FUNCTION("mamba_out_proj", std::vector<c10::IValue>());
  return x + timesTransposed(y, w.outProj);
}

Deferred mambaStage(const PassContext& pass, const Deferred& stageInput, const std::string& prefix) {
  if (pass.skipsStage(prefix)) return identityStage(pass, stageInput, prefix);
  const Deferred s([stageInput] {
    const at::Tensor& x = stageInput.get();
    TORCH_CHECK(x.dim() == 4, "a stage runs over sequences [B, A, L, C], not ", x.sizes());
    return x.reshape({x.size(0) * x.size(1), x.size(2), x.size(3)});
  });
  const MambaWeights forwardWeights = readMambaWeights(pass, prefix + ".forward_blocks");
  const MambaWeights backwardWeights = readMambaWeights(pass, prefix + ".backward_blocks");
  const auto rows = std::make_shared<StageRows>(StageRows{innerWidth(forwardWeights), innerWidth(backwardWeights), {}});
  const Deferred forward = direction(pass, s, forwardWeights, false, rows);
  const Deferred backward = direction(pass, s, backwardWeights, true, rows);
  const MergeWeights m{prefix,
                       pass.weight(prefix + ".output_proj.weight"),
                       pass.weight(prefix + ".output_proj.bias"),
                       pass.weight(prefix + ".norm.weight"),
                       pass.weight(prefix + ".norm.bias"),
                       forwardWeights.outProj,
                       backwardWeights.outProj};
  const Deferred folded =
      pass.derivedWeight(prefix + ".output_proj.weight, folded", [m] { return foldedMergeWeight(m); });
  const KernelSet kernels = pass.kernels();
  return Deferred([kernels, stageInput, s, forward, backward, rows, m, folded] {
    // Their checkpoints have run them already; asking again is free and
    // makes sure both slices are written before the merge reads them.
    forward.get();
    backward.get();
    return mergeDirections(kernels, s.get(), stageInput.get().sizes(), *rows, m, folded.get());
  });
}

Deferred tsBlock(const PassContext& pass, const Deferred& x, const std::string& name) {
  // Time: one sequence per bin, [B, F2, T2, 64]. The previous block leaves its
  // map in that memory order, so this is a copy for the first block only.
  const Deferred alongTime([x] { return x.get().transpose(1, 2).contiguous(); });
  // Its result, [B, T2, F2, 64], is the frequency stage's input: one sequence per frame.
  const Deferred timeDone = mambaStage(pass, alongTime, name + ".time_mamba");
  const Deferred frequencyDone = mambaStage(pass, timeDone, name + ".freq_mamba");
  // [B, F2, T2, 64] seen as the map [B, T2, F2, 64].
  return Deferred([frequencyDone] { return frequencyDone.get().transpose(1, 2); });
}
