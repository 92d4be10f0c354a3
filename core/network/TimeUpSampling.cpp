// The convolution library runs a convolution along a short axis slowly: over
// the decoders' 64-frame time axis (after the swap that puts it in the
// convolution's width) it reached about 50 GFLOP/s with 8 threads and did not
// gain from more than 2. The same convolution as one product over the kernel's
// taps laid out as channels, a 1×1 convolution, runs at about 190 GFLOP/s
// here, and needs neither swap: building the taps costs less than the two
// swapped copies did.
#include <ATen/ATen.h>
#include <ATen/record_function.h>

#include <algorithm>

#include "core/network/TimeUpSampling.h"

namespace {

// Position (t, f) of the result holds, for each kernel tap (kh, kw) in the
// weight's order, the Ci channels of input frame t + kw − 1 (zero beyond
// either end: the one frame of padding) at bin f + kh.
at::Tensor timeTaps(const at::Tensor& x, int64_t kH, int64_t kW) {
  const int64_t frames = x.size(1), channels = x.size(3);
  const int64_t outFrames = frames + 3 - kW, outBins = x.size(2) - kH + 1;
  TORCH_CHECK(outFrames >= 1 && outBins >= 1, "a ", kH, "×", kW, " kernel does not fit a map of ", frames,
              " frames and ", x.size(2), " bins");
  at::Tensor taps = at::empty({x.size(0), outFrames, outBins, kH * kW * channels}, x.options());
  for (int64_t kh = 0; kh < kH; ++kh) {
    const at::Tensor bins = x.narrow(2, kh, outBins);
    for (int64_t kw = 0; kw < kW; ++kw) {
      const at::Tensor block = taps.narrow(3, (kh * kW + kw) * channels, channels);
      // Output frames [first, last) read input frames [first + kw − 1, last + kw − 1).
      const int64_t first = std::clamp<int64_t>(1 - kw, 0, outFrames);
      const int64_t last = std::clamp<int64_t>(frames + 1 - kw, first, outFrames);
      block.narrow(1, 0, first).zero_();
      block.narrow(1, first, last - first).copy_(bins.narrow(1, first + kw - 1, last - first));
      block.narrow(1, last, outFrames - last).zero_();
    }
  }
  return taps;
}

}  // namespace

at::Tensor subPixelAlongTime(const at::Tensor& x, const at::Tensor& w, const at::Tensor& bias, int64_t r) {
  TORCH_CHECK(x.dim() == 4, "the map to up-sample must be [B, T, F, C], not ", x.sizes());
  TORCH_CHECK(w.dim() == 4 && w.size(3) == x.size(3), "a weight of shape ", w.sizes(),
              " does not convolve a map of ", x.size(3), " channels");
  TORCH_CHECK(w.size(0) % r == 0, "a weight of ", w.size(0), " channels does not fold ", r, "-fold");
  at::Tensor y;
  {
    RECORD_FUNCTION("decoder_conv", std::vector<c10::IValue>());
    const at::Tensor taps = timeTaps(x.contiguous(), w.size(1), w.size(2));
    // Taps [B, T', F', K] as the channels-last [B, K, T', F'], filters
    // [r·Cu, K, 1, 1]; the answer is channels-last, [B, T', F', r·Cu] in memory.
    const at::Tensor filters = w.contiguous().view({w.size(0), -1, 1, 1});
    y = at::conv2d(taps.permute({0, 3, 1, 2}), filters, bias).permute({0, 2, 3, 1});
  }
  const int64_t b = y.size(0), frames = y.size(1), bins = y.size(2), cu = y.size(3) / r;
  return y.reshape({b, frames, bins, r, cu}).permute({0, 1, 3, 2, 4}).reshape({b, frames * r, bins, cu});
}
