#pragma once

#include <ATen/Tensor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/chunks/SampleRate.h"

class RealDft;

// A complex spectrum of `STFT::binCount` bins × `frameCount` frames, bin-major:
// bin f of frame t is at f·frameCount + t, the row-major order of the
// network's [1, binCount, frameCount] arrays.
struct Spectrum {
  std::vector<double> real;
  std::vector<double> imag;
  std::int64_t frameCount = 0;
};

// The network's front end: short-time Fourier analysis of 48 kHz speech with a
// 40 ms periodic Hann window and a 5 ms hop, the log-compressed magnitude and
// phase the network reads, and synthesis by weighted overlap-add. All of it in
// double precision; only the network's arrays are float32. One instance is
// shared by the process.
class STFT {
 public:
  static constexpr int sampleRate = kSampleRate;
  static constexpr int frameLength = sampleRate / 25;  // 40 ms; also the DFT length
  static constexpr int hop = frameLength / 8;          // 5 ms
  static constexpr int half = frameLength / 2;         // mirrored samples at each end
  static constexpr int binCount = half + 1;            // DC to 24 kHz, 25 Hz apart

  // Built on the first call, exactly once, and never released. Stops the
  // process when the DFT plans cannot be made.
  static const STFT& shared();

  // floor(count / hop) + 1: the frames of a signal of `count` samples.
  static std::int64_t frameCountFor(std::size_t count);

  // Analysis of `count` samples (an empty signal is treated as silence).
  Spectrum forward(const float* samples, std::size_t count) const;

  // (ln(1 + |X|), arg X) as float32 arrays [1, binCount, frameCount].
  std::pair<at::Tensor, at::Tensor> compressSpectrum(const Spectrum& spectrum) const;

  // The network's magnitude and phase estimates back to a spectrum: the
  // magnitude decompressed (non-positive and NaN values give 0), and frames
  // with more than half of their bins silent made wholly silent.
  Spectrum expandSpectrum(const at::Tensor& magnitude, const at::Tensor& phase, std::int64_t frameCount) const;

  // Synthesis: (frameCount − 1)·hop samples.
  std::vector<double> inverse(const Spectrum& spectrum) const;

  const std::vector<double>& window() const { return window_; }

 private:
  STFT();

  std::vector<double> window_;
  std::shared_ptr<const RealDft> dft_;
};

// The signal widened to double with `STFT::half` mirrored samples at each end
// (the edge sample itself is not repeated; a signal too short to mirror is
// clamped to its nearest end). Empty input gives zeros.
std::vector<double> mirrorPadded(const float* samples, std::size_t count);
