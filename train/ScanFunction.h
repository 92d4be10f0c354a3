#pragma once

#include <ATen/Tensor.h>

// The selective scan as a differentiable operation: the engine's own scan
// kernel forward, ScanGradient's sweep backward. Only the inputs are kept for
// the backward pass; it recomputes the states. Float inputs.
at::Tensor differentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, bool reverse);
