#include "core/frontend/SilentFrames.h"

#include <cmath>
#include <cstddef>

namespace {

// The largest bin magnitude of a frame that counts as silent. A full-scale
// tone reaches about 480 in the 1920-point Hann frame; noise at -100 dBFS
// about 3e-4 per bin.
constexpr double kSilentBin = 1e-4;

}  // namespace

void silenceWhereInputIsSilent(const Spectrum& input, Spectrum& estimate) {
  const auto frames = static_cast<std::size_t>(input.frameCount);
  for (std::size_t t = 0; t < frames; ++t) {
    bool silent = true;
    for (std::size_t f = 0; f < STFT::binCount && silent; ++f) {
      const std::size_t i = f * frames + t;
      silent = std::hypot(input.real[i], input.imag[i]) < kSilentBin;
    }
    if (!silent) continue;
    for (std::size_t f = 0; f < STFT::binCount; ++f) {
      estimate.real[f * frames + t] = 0.0;
      estimate.imag[f * frames + t] = 0.0;
    }
  }
}
