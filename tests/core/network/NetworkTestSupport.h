#pragma once

// Small random networks and instruments for the network tests.
#include <ATen/ATen.h>

#include <functional>
#include <map>
#include <string>

#include "core/Evaluate.h"
#include "core/kernels/Kernels.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/WeightsGenerator.h"

namespace nettest {

// A network small enough for unit-speed tests, with every size different so
// that a swapped axis shows: C1 8, Cd 6, Cu 4, Co 2, D 24, K 4, R 3.
inline NetworkConfig smallConfig(int blocks) {
  NetworkConfig c;
  c.liftingChannels = 8;
  c.denseChannels = 6;
  c.upChannels = 4;
  c.headChannels = 2;
  c.innerWidth = 24;
  c.convLength = 4;
  c.stepRank = 3;
  c.blockCount = blocks;
  return c;
}

// A compressed spectrum [1, F, T] of plausible values.
struct SpectrumInput {
  at::Tensor magnitude, phase;
};

inline SpectrumInput randomSpectrum(int64_t bins, int64_t frames, uint64_t seed) {
  at::manual_seed(seed);
  return {at::log1p(at::rand({1, bins, frames}) * 4.0),
          (at::rand({1, bins, frames}) * 2.0 - 1.0) * 3.14159265};
}

// An evaluation closure that counts its calls and can fail at one of them.
struct CountingEvaluate {
  int calls = 0;
  int failAt = -1;  // 1-based call that throws instead of running its body

  Evaluate closure() {
    return [this](const EvaluateBody& body) {
      ++calls;
      if (calls == failAt) throw std::runtime_error("stopped at step " + std::to_string(calls));
      defaultEvaluate()(body);
    };
  }
};

// The fused kernels, counting how often each runs; `trace` gets one letter per
// call: N instance norm, C convolution, S scan, L layer norm.
struct CountingKernels {
  std::map<std::string, int> calls;
  std::string trace;

  KernelSet set() {
    const KernelSet& fused = fusedKernels(processVectorWidth());
    KernelSet k;
    k.instanceNormPReLUInto = [this, &fused](const at::Tensor& x, const at::Tensor& s, const at::Tensor& b,
                                             const at::Tensor& a, const at::Tensor& y) {
      ++calls["instance_norm_prelu"];
      trace += 'N';
      fused.instanceNormPReLUInto(x, s, b, a, y);
    };
    k.convSiLU = [this, &fused](const at::Tensor& xz, const at::Tensor& w, const at::Tensor& b, bool r) {
      ++calls["mamba_conv_silu"];
      trace += 'C';
      return fused.convSiLU(xz, w, b, r);
    };
    k.selectiveScanInto = [this, &fused](const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                         const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                         const at::Tensor& dv, bool r, const at::Tensor& y) {
      ++calls["mamba_selective_scan"];
      trace += 'S';
      fused.selectiveScanInto(u, xz, xdbl, dtw, dtb, alog, dv, r, y);
    };
    k.biasLayerNormResidualInto = [this, &fused](const at::Tensor& x, const at::Tensor& pb, const at::Tensor& w,
                                                 const at::Tensor& b, const at::Tensor& res, const at::Tensor& y) {
      ++calls["bias_layer_norm_residual"];
      trace += 'L';
      fused.biasLayerNormResidualInto(x, pb, w, b, res, y);
    };
    return k;
  }
};

}  // namespace nettest
