#pragma once

#include <ATen/Tensor.h>

// The gradients of the selective scan (see core/kernels/Kernels.h for its forward):
// one backward sweep per sequence and channel over states recomputed from the
// inputs, so that nothing of the forward sweep but its inputs is kept.
struct ScanGradients {
  at::Tensor u;     // [B, L, D]
  at::Tensor xz;    // [B, L, 2·D]; the convolution half is zero, the scan only reads the gate
  at::Tensor xdbl;  // [B, L, R + 32]
  at::Tensor dtw;   // [D, R]
  at::Tensor dtb;   // [D]
  at::Tensor alog;  // [D, 16]
  at::Tensor dv;    // [D]
};

// gy: [B, L, D], the gradient of the scan's output. Float or double, all
// inputs of one type; the gradients come in that type.
ScanGradients selectiveScanBackward(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                    const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                    const at::Tensor& dv, bool reverse, const at::Tensor& gy);
