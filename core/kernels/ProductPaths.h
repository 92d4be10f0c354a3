#pragma once

#include <ATen/Tensor.h>

#include <array>

// The ways this process can compute a product of float rows with a weight's
// transpose. Each gives the same values up to the rounding of its own order
// of summation; which is fastest depends on the processor and the shape.
// Every path runs on the compute pool the fused kernels use. A BLAS with a
// pool of threads of its own (OpenBLAS's pthread build) is held to one thread
// and called on slices of the rows from the compute threads: its own threads
// keep spinning after a product, and the kernel that follows it then ran up
// to three times slower (see quietlark_bench_ops).
enum class ProductPath {
  blas,         // the loaded BLAS's sgemm
  convolution,  // the array library's 1×1 convolution over a channels-last map (oneDNN)
  ours,         // our own kernel (ProductKernel.h)
};

inline constexpr std::array<ProductPath, 3> kProductPaths{ProductPath::blas, ProductPath::convolution,
                                                          ProductPath::ours};

const char* productPathName(ProductPath path);

bool productPathAvailable(ProductPath path);

// rows [M, K] and w [N, K], float and contiguous, give rows · wᵀ [M, N],
// float and contiguous. The path must be available.
at::Tensor rowsTimesTransposed(ProductPath path, const at::Tensor& rows, const at::Tensor& w);
