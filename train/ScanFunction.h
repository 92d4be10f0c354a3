#pragma once

#include <ATen/Tensor.h>

#include "core/kernels/VectorWidth.h"

// The selective scan as a differentiable operation: the engine's own scan
// kernel forward, ScanGradient's sweep backward. Only the inputs are kept for
// the backward pass; it recomputes the states. Float inputs, or double ones
// (for checks of the gradients), which run the scan in double both ways.
// The kernel runs on `width` lanes.
at::Tensor differentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, bool reverse, VectorWidth width);
