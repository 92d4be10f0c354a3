#include "train/TrainingStft.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include "core/frontend/STFT.h"

namespace {

// Compressed magnitudes above this would decompress to over 160000: far beyond
// any real spectrum (full scale is about 960), reached only by an untrained
// network, whose waveform losses it would otherwise blow up.
constexpr double kLargestCompressedMagnitude = 12.0;

at::Tensor window(const at::TensorOptions& options) {
  return at::hann_window(STFT::frameLength, /*periodic=*/true, options);
}

}  // namespace

at::Tensor audibleFrames(const at::Tensor& magnitude) {
  at::NoGradGuard constant;
  const at::Tensor silentBins = (magnitude <= 0).sum(1, /*keepdim=*/true);
  return (2 * silentBins <= magnitude.size(1)).to(magnitude.scalar_type());
}

at::Tensor analyse(const at::Tensor& waves) {
  return at::stft(waves, STFT::frameLength, STFT::hop, STFT::frameLength, window(waves.options()),
                  /*center=*/true, "reflect", /*normalized=*/false, /*onesided=*/true, /*return_complex=*/true);
}

CompressedSpectrum compress(const at::Tensor& spectrum) {
  return {at::log1p(at::abs(spectrum)), at::angle(spectrum)};
}

at::Tensor synthesise(const at::Tensor& magnitude, const at::Tensor& phase, int64_t length) {
  at::Tensor linear = at::expm1(at::clamp(magnitude, 0.0, kLargestCompressedMagnitude));
  linear = linear * audibleFrames(magnitude);
  const at::Tensor spectrum = at::complex(linear * at::cos(phase), linear * at::sin(phase));
  return at::istft(spectrum, STFT::frameLength, STFT::hop, STFT::frameLength, window(magnitude.options()),
                   /*center=*/true, /*normalized=*/false, /*onesided=*/true, length);
}
