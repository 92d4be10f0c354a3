#pragma once

#include <ATen/Tensor.h>

#include <optional>

#include "core/kernels/ProductPaths.h"

// The network's products x · wᵀ, each on the path that is fastest for its
// shape on this machine. The first product of a shape (its K and N, the
// magnitude of its row count, and the thread count) times every available
// path on a slice of its own rows, a few milliseconds in all, and keeps the
// fastest for the life of the process. The network asks for a product; which
// path runs is decided here alone.

// x [..., K] with w [N, K] gives [..., N]. Float arrays take the chosen path;
// any other element type the array library's own product.
at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w);

// The path a float product of `rows` rows [rows, k] · [n, k]ᵀ takes, chosen
// now when it has not been yet (on zeros, when no rows are at hand).
ProductPath productPathFor(int64_t rows, int64_t k, int64_t n);

// Holds every product to one path, as the tests and the benchmarks do to
// compare them; nullopt returns to the measured choice.
void forceProductPath(std::optional<ProductPath> path);
