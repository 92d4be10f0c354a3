/*
 * Evaluates four network steps out of place with ordinary ATen calls. Each computing function
 * picks one working type from its first argument, converts its operands to it, builds a new tensor
 * and casts back at the end. The Into forms call their value-returning sibling and copy the result
 * into the caller's y; composedKernels bundles them with convSiLU into the same KernelSet type
 * that the fused kernels fill.
 */
#include "core/kernels/KernelCompositions.h"

#include <ATen/ATen.h>

#include <vector>

namespace composed {

namespace {

// What a composition computes in, from its first argument: float32, or double
// for double, in which a check of the trainer's gradients runs the network so
// that its finite differences are not lost in rounding.
at::ScalarType computeType(const at::Tensor& first) {
  return first.scalar_type() == at::kDouble ? at::kDouble : at::kFloat;
}

// Softplus passing its argument through above 20.
at::Tensor softplus20(const at::Tensor& v) { return at::softplus(v, 1, 20); }

}  // namespace

at::Tensor instanceNormPReLU(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                             const at::Tensor& slopes) {
  const at::ScalarType type = computeType(x);
  const at::Tensor xf = x.to(type);
  const at::Tensor mean = xf.mean({1, 2}, /*keepdim=*/true);
  // Divides by H·W, not H·W − 1, as populationVariance does. A constant plane has variance 0;
  // epsilon keeps its rsqrt finite, so v becomes just the shift.
  const at::Tensor var = xf.var({1, 2}, /*unbiased=*/false, /*keepdim=*/true);
  const at::Tensor v = (xf - mean) * at::rsqrt(var + kNetworkNormEpsilon) * scale.to(type) + shift.to(type);
  return at::where(v > 0, v, slopes.to(type) * v).to(x.scalar_type());
}

void instanceNormPReLUInto(const at::Tensor& x, const at::Tensor& scale, const at::Tensor& shift,
                           const at::Tensor& slopes, const at::Tensor& y) {
  // The result is complete before y is written, and copy_ follows y's strides and type, so y may
  // be a slice of a wider array.
  y.copy_(instanceNormPReLU(x, scale, shift, slopes));
}

at::Tensor convSiLU(const at::Tensor& xz, const at::Tensor& cw, const at::Tensor& cb, bool reverse) {
  const at::ScalarType type = computeType(xz);
  const int64_t d = xz.size(2) / 2, k = cw.size(1);
  // [B, L, D] → [B, D, L] for a grouped 1-D convolution along the sequence.
  const at::Tensor x = xz.to(type).narrow(2, 0, d).transpose(1, 2);
  // K − 1 zeros on one side keep the output at length L. With K = 4, forward position 0 sees three
  // zeros and itself; in reverse the last position does.
  const at::Tensor padded =
      reverse ? at::constant_pad_nd(x, {0, k - 1}) : at::constant_pad_nd(x, {k - 1, 0});
  at::Tensor taps = cw.to(type).reshape({d, 1, k});
  // conv1d does not flip its kernel, so tap 0 would meet position t in reverse. Flipped, the last
  // tap meets t and tap 0 meets t + K − 1, as convSiLU's weights expect.
  if (reverse) taps = taps.flip({2});
  const at::Tensor v =
      at::conv1d(padded, taps, cb.to(type), at::IntArrayRef{1}, at::IntArrayRef{0}, at::IntArrayRef{1}, d)
          .transpose(1, 2);
  return (v * at::sigmoid(v)).to(xz.scalar_type());
}

at::Tensor selectiveScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                         const at::Tensor& dv, bool reverse) {
  const at::ScalarType type = computeType(u);
  const int64_t b = u.size(0), l = u.size(1), d = u.size(2), r = dtw.size(1);
  const at::Tensor uf = u.to(type), xdf = xdbl.to(type), dtwf = dtw.to(type), dtbf = dtb.to(type);
  const at::Tensor gate = xz.to(type).narrow(2, d, d);
  // Negative by construction, so with a step size of zero or more the decay exp(delta·a) never
  // exceeds 1.
  const at::Tensor a = -at::exp(alog.to(type));  // [D, 16]
  const at::Tensor skip = dv.to(type);
  at::Tensor h = at::zeros({b, d, kStateSize}, uf.options());
  std::vector<at::Tensor> outputs(static_cast<size_t>(l));
  for (int64_t s = 0; s < l; ++s) {
    const int64_t t = reverse ? l - 1 - s : s;
    const at::Tensor row = xdf.select(1, t);  // [B, R + 32]
    const at::Tensor delta = softplus20(at::matmul(row.narrow(1, 0, r), dtwf.t()) + dtbf);  // [B, D]
    const at::Tensor ut = uf.select(1, t);
    const at::Tensor bIn = row.narrow(1, r, kStateSize).unsqueeze(1);
    const at::Tensor cOut = row.narrow(1, r + kStateSize, kStateSize).unsqueeze(1);
    // The old state decays before the input enters, and the output below reads the updated state.
    // With delta 0.5, a −2, h 1, u 3 and B 0.1, h becomes 0.368 + 0.15 = 0.518.
    h = at::exp(delta.unsqueeze(2) * a) * h + (delta * ut).unsqueeze(2) * bIn;
    const at::Tensor zt = gate.select(1, t);
    // Stored by position, not by step, so a reversed scan still stacks in sequence order.
    outputs[static_cast<size_t>(t)] = ((h * cOut).sum(2) + skip * ut) * (zt * at::sigmoid(zt));
  }
  return at::stack(outputs, 1).to(u.scalar_type());
}

void selectiveScanInto(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                       const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse,
                       const at::Tensor& y) {
  y.copy_(selectiveScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse));
}

at::Tensor biasLayerNormResidual(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                 const at::Tensor& b, const at::Tensor& res) {
  const at::ScalarType type = computeType(x);
  const at::Tensor normed =
      at::layer_norm(x.to(type) + pb.to(type), {kRowWidth}, w.to(type), b.to(type), kNetworkNormEpsilon);
  return (normed + res.to(type)).to(x.scalar_type());
}

void biasLayerNormResidualInto(const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w, const at::Tensor& b,
                               const at::Tensor& res, const at::Tensor& y) {
  y.copy_(biasLayerNormResidual(x, pb, w, b, res));
}

}  // namespace composed

const KernelSet& composedKernels() {
  // Positional: the order must follow KernelSet's fields.
  static const KernelSet kernels{composed::instanceNormPReLUInto, composed::convSiLU, composed::selectiveScanInto,
                                 composed::biasLayerNormResidualInto};
  return kernels;
}
