#pragma once

#include <ATen/Tensor.h>

#include "core/kernels/VectorWidth.h"

// The selective scan as a differentiable operation: the engine's own scan
// kernel forward, ScanGradient's sweep backward. Only the inputs are kept for
// the backward pass; it recomputes the states. Float inputs, or double ones
// (for checks of the gradients), which run the scan in double both ways.
// The kernel runs on `width` lanes; host memory only, as the kernels are.
at::Tensor differentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                              const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                              const at::Tensor& dv, bool reverse, VectorWidth width);

// The same from the scan's composition of array operations
// (core/kernels/KernelCompositions.h), on any device, differentiated by
// autograd. It too keeps only the inputs: the backward pass runs the
// composition again and differentiates it a slice of rows at a time, since
// the recurrence recorded whole would keep several [rows, D, 16] arrays for
// each of its steps: a slice holds rows enough for about `valuesPerSlice`
// values in each such array over all steps (2^25: 128 MB in float32, about a
// GB in all). In float32 under mixed precision.
at::Tensor composedDifferentiableScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                      const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                      const at::Tensor& dv, bool reverse, int64_t valuesPerSlice = int64_t{1} << 25);
