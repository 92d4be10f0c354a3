#include "core/MambaBlocks.h"

#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <memory>
#include <sstream>
#include <vector>

#include "core/CoreError.h"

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

struct MergeWeights {
  std::string prefix;
  at::Tensor outputProj, outputBias, normWeight, normBias;
};

void checkMergeFits(const MergeWeights& m, const at::Tensor& merged, const at::Tensor& s) {
  if (merged.size(-1) != kRowWidth || merged.sizes() != s.sizes()) {
    refuse(m.prefix + ".output_proj.weight", m.outputProj,
           "the merge gives " + shapeText(merged.sizes()) + " for a stage input of " + shapeText(s.sizes()) +
               " (rows of " + std::to_string(kRowWidth) + " are needed)");
  }
}

// The two directions' outputs side by side, [N, L, 2·64]: each direction
// writes its half where the merge reads it, so they are never concatenated.
// The first direction to run allocates it.
using DirectionPair = std::shared_ptr<at::Tensor>;

at::Tensor halfOf(const DirectionPair& pair, const at::Tensor& s, bool reverse) {
  if (!pair->defined()) *pair = at::empty({s.size(0), s.size(1), 2 * s.size(2)}, s.options());
  return pair->narrow(-1, reverse ? s.size(2) : 0, s.size(2));
}

at::Tensor mergeDirections(const KernelSet& kernels, const at::Tensor& s, const at::Tensor& both,
                           const MergeWeights& m) {
  at::Tensor merged;
  {
    RECORD_FUNCTION("mamba_merge", std::vector<c10::IValue>());
    merged = timesTransposed(both, m.outputProj);
  }
  checkMergeFits(m, merged, s);
  return kernels.biasLayerNormResidual(merged, m.outputBias, m.normWeight, m.normBias, s);
}

Deferred direction(const PassContext& pass, const Deferred& s, const std::string& prefix, bool reverse,
                   const DirectionPair& pair) {
  const MambaWeights w = readMambaWeights(pass, prefix);
  const KernelSet kernels = pass.kernels();
  return pass.checkpoint(Deferred([kernels, s, w, reverse, pair] {
    at::Tensor half = halfOf(pair, s.get(), reverse);
    mambaLayerInto(kernels, s.get(), w, reverse, half);
    return half;
  }));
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

// In float32 the product runs as a 1×1 convolution over a channels-last map
// of one row: the rows of x are its positions, the rows of w its filters. The
// convolution library computes it several times faster than the BLAS product
// of the same shapes, on the thread pool the rest of the pass uses, and both
// views are free: x [M, K] row-major is the channels-last [1, K, 1, M], and the
// answer [1, N, 1, M] channels-last is [M, N] row-major.
at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w) {
  std::vector<int64_t> shape = x.sizes().vec();
  shape.back() = w.size(0);
  const at::Tensor rows = x.reshape({-1, x.size(-1)}).contiguous();
  if (rows.scalar_type() != at::kFloat || w.scalar_type() != at::kFloat) return at::mm(rows, w.t()).view(shape);
  const int64_t m = rows.size(0), k = rows.size(1), n = w.size(0);
  const at::Tensor map = rows.view({1, 1, m, k}).permute({0, 3, 1, 2});
  const at::Tensor filters = w.contiguous().view({n, k, 1, 1});
  return at::conv2d(map, filters).permute({0, 2, 3, 1}).reshape(shape);
}

void mambaLayerInto(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse,
                    at::Tensor& out) {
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
  const at::Tensor y = kernels.selectiveScan(u, xz, xdbl, w.dtWeight, w.dtBias, w.aLog, w.skip, reverse);
  RECORD_FUNCTION("mamba_out_proj", std::vector<c10::IValue>());
  const at::Tensor product = timesTransposed(y, w.outProj);
  // Checked here, as adding into `out` would broadcast a one-wide product.
  if (product.sizes() != out.sizes()) {
    refuse(w.prefix + ".out_proj.weight", w.outProj,
           "the layer's output must be " + shapeText(out.sizes()) + " like its input");
  }
  at::add_out(out, product, x);
}

at::Tensor mambaLayer(const KernelSet& kernels, const at::Tensor& x, const MambaWeights& w, bool reverse) {
  at::Tensor out = at::empty_like(x);
  mambaLayerInto(kernels, x, w, reverse, out);
  return out;
}

Deferred mambaStage(const PassContext& pass, const Deferred& s, const std::string& prefix) {
  const DirectionPair pair = std::make_shared<at::Tensor>();
  const Deferred forward = direction(pass, s, prefix + ".forward_blocks", false, pair);
  const Deferred backward = direction(pass, s, prefix + ".backward_blocks", true, pair);
  const MergeWeights m{prefix, pass.weight(prefix + ".output_proj.weight"), pass.weight(prefix + ".output_proj.bias"),
                       pass.weight(prefix + ".norm.weight"), pass.weight(prefix + ".norm.bias")};
  const KernelSet kernels = pass.kernels();
  return Deferred([kernels, s, forward, backward, pair, m] {
    // Their checkpoints have run them already; asking again is free and
    // makes sure both halves are written before the merge reads them.
    forward.get();
    backward.get();
    return mergeDirections(kernels, s.get(), *pair, m);
  });
}

Deferred tsBlock(const PassContext& pass, const Deferred& x, const std::string& name) {
  // Time: one sequence per bin, [B·F2, T2, 64]. Both directions and the merge
  // read the stage input row by row, so it is laid out once, here.
  const Deferred alongTime([x] {
    const at::Tensor& map = x.get();
    return map.permute({0, 2, 1, 3}).reshape({map.size(0) * map.size(2), map.size(1), map.size(3)}).contiguous();
  });
  const Deferred timeDone = mambaStage(pass, alongTime, name + ".time_mamba");
  // Frequency: back to [B, T2, F2, 64], then one sequence per frame, [B·T2, F2, 64].
  const Deferred alongFrequency([x, timeDone] {
    const at::IntArrayRef shape = x.get().sizes();
    return timeDone.get()
        .view({shape[0], shape[2], shape[1], shape[3]})
        .permute({0, 2, 1, 3})
        .reshape({shape[0] * shape[1], shape[2], shape[3]})
        .contiguous();
  });
  const Deferred frequencyDone = mambaStage(pass, alongFrequency, name + ".freq_mamba");
  return Deferred([x, frequencyDone] { return frequencyDone.get().view(x.get().sizes()); });
}
