#include "core/frontend/STFT.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/chunks/CoreError.h"
#include "core/platform/Dft.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr std::size_t binCount = STFT::binCount;
constexpr std::size_t frameLength = STFT::frameLength;
constexpr std::size_t hop = STFT::hop;
constexpr std::size_t half = STFT::half;

// Below this the synthesis weight counts as absent (only the outermost
// samples of a frame, where the window is nearly zero, come close).
constexpr double minimumSynthesisWeight = 1e-11;

// Periodic Hann (divisor N, not N − 1): shifted copies a hop apart sum to a
// constant, and window[0] = 0, window[N/2] = 1.
std::vector<double> periodicHann(std::size_t length) {
  std::vector<double> window(length);
  for (std::size_t m = 0; m < length; ++m) {
    window[m] = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(m) / static_cast<double>(length));
  }
  return window;
}

// The per-bin transcendental functions dominate compression and expansion;
// every bin is independent, so they are spread over the intra-op threads.
template <typename Body>
void forEachValue(std::size_t count, const Body& body) {
  constexpr std::int64_t grain = 8192;
  at::parallel_for(0, static_cast<std::int64_t>(count), grain, [&](std::int64_t begin, std::int64_t end) {
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) body(i);
  });
}

std::size_t valueCount(std::int64_t frameCount) { return binCount * static_cast<std::size_t>(frameCount); }

[[noreturn]] void refuseEstimates(const std::string& fault) {
  throw CoreError(CoreError::Kind::caught, "the network's estimates do not fit the spectrum: " + fault);
}

// The network's results as host float32 values in row-major order.
at::Tensor hostFloats(const at::Tensor& values) { return values.to(at::kCPU, at::kFloat).contiguous(); }

// e^v − 1 for a positive compressed magnitude; anything else (zero, negative,
// NaN) is silence.
double decompressed(float value) { return value > 0.0f ? std::expm1(static_cast<double>(value)) : 0.0; }

// Frames in which more than half the bins decoded to exactly zero are
// silenced whole: what little is left there is the network's residue.
void silenceMostlyEmptyFrames(std::vector<double>& magnitude, std::size_t frames) {
  std::vector<std::size_t> zeros(frames, 0);
  for (std::size_t f = 0; f < binCount; ++f) {
    for (std::size_t t = 0; t < frames; ++t) zeros[t] += magnitude[f * frames + t] == 0.0 ? 1 : 0;
  }
  for (std::size_t t = 0; t < frames; ++t) {
    if (2 * zeros[t] <= binCount) continue;
    for (std::size_t f = 0; f < binCount; ++f) magnitude[f * frames + t] = 0.0;
  }
}

}  // namespace

const STFT& STFT::shared() {
  // Function-local statics are built once even under concurrent first calls;
  // the instance is deliberately never destroyed.
  static const STFT* const instance = new STFT();
  return *instance;
}

STFT::STFT() : window_(periodicHann(frameLength)), dft_(RealDft::create(frameLength)) {
  if (!dft_) {
    // The platform cannot transform at all: no input could cause this.
    std::fprintf(stderr, "%s\n", ("vDSP cannot build a DFT of length " + std::to_string(frameLength)).c_str());
    std::fflush(stderr);
    std::abort();
  }
}

std::int64_t STFT::frameCountFor(std::size_t count) { return static_cast<std::int64_t>(count / hop + 1); }

std::vector<double> mirrorPadded(const float* samples, std::size_t count) {
  std::vector<double> padded(count + 2 * half, 0.0);
  if (count == 0) return padded;
  const std::size_t last = count - 1;
  for (std::size_t i = 0; i < count; ++i) padded[half + i] = samples[i];
  for (std::size_t j = 1; j <= half; ++j) {
    padded[half - j] = samples[std::min(j, last)];
    padded[half + last + j] = samples[j >= last ? 0 : last - j];
  }
  return padded;
}

Spectrum STFT::forward(const float* samples, std::size_t count) const {
  const std::int64_t frameCount = frameCountFor(count);
  const auto frames = static_cast<std::size_t>(frameCount);
  const std::vector<double> padded = mirrorPadded(samples, count);
  Spectrum spectrum{std::vector<double>(valueCount(frameCount)), std::vector<double>(valueCount(frameCount)),
                    frameCount};
  std::vector<double> frame(frameLength);
  std::vector<std::complex<double>> bins(binCount);
  for (std::size_t t = 0; t < frames; ++t) {
    const double* start = padded.data() + t * hop;
    for (std::size_t m = 0; m < frameLength; ++m) frame[m] = start[m] * window_[m];
    dft_->forward(frame.data(), bins.data());
    for (std::size_t f = 0; f < binCount; ++f) {
      spectrum.real[f * frames + t] = bins[f].real();
      spectrum.imag[f * frames + t] = bins[f].imag();
    }
  }
  return spectrum;
}

std::pair<at::Tensor, at::Tensor> STFT::compressSpectrum(const Spectrum& spectrum) const {
  const auto shape = std::vector<std::int64_t>{1, binCount, spectrum.frameCount};
  at::Tensor magnitude = at::empty(shape, at::kFloat);
  at::Tensor phase = at::empty(shape, at::kFloat);
  float* magnitudeOut = magnitude.data_ptr<float>();
  float* phaseOut = phase.data_ptr<float>();
  forEachValue(valueCount(spectrum.frameCount), [&](std::size_t i) {
    const double re = spectrum.real[i];
    const double im = spectrum.imag[i];
    magnitudeOut[i] = static_cast<float>(std::log1p(std::sqrt(re * re + im * im)));
    phaseOut[i] = static_cast<float>(std::atan2(im, re));
  });
  return {magnitude, phase};
}

Spectrum STFT::expandSpectrum(const at::Tensor& magnitude, const at::Tensor& phase,
                              std::int64_t frameCount) const {
  const std::size_t count = valueCount(frameCount);
  if (frameCount < 1 || static_cast<std::size_t>(magnitude.numel()) != count) {
    refuseEstimates("expected " + std::to_string(count) + " magnitudes, got " + std::to_string(magnitude.numel()));
  }
  if (static_cast<std::size_t>(phase.numel()) < count) {
    refuseEstimates("expected " + std::to_string(count) + " phases, got " + std::to_string(phase.numel()));
  }
  const at::Tensor v = hostFloats(magnitude);
  const at::Tensor p = hostFloats(phase);
  const float* compressed = v.data_ptr<float>();
  const float* angle = p.data_ptr<float>();

  Spectrum spectrum{std::vector<double>(count), std::vector<double>(count), frameCount};
  std::vector<double>& decoded = spectrum.real;  // the magnitudes, until they become real parts
  forEachValue(count, [&](std::size_t i) { decoded[i] = decompressed(compressed[i]); });
  silenceMostlyEmptyFrames(decoded, static_cast<std::size_t>(frameCount));
  forEachValue(count, [&](std::size_t i) {
    const double radians = angle[i];
    spectrum.imag[i] = decoded[i] * std::sin(radians);
    spectrum.real[i] = decoded[i] * std::cos(radians);
  });
  return spectrum;
}

std::vector<double> STFT::inverse(const Spectrum& spectrum) const {
  const std::size_t count = valueCount(spectrum.frameCount);
  if (spectrum.frameCount < 1 || spectrum.real.size() != count || spectrum.imag.size() != count) {
    throw CoreError(CoreError::Kind::caught, "a spectrum's size does not match its frame count");
  }
  const auto frames = static_cast<std::size_t>(spectrum.frameCount);
  const std::size_t total = (frames - 1) * hop + frameLength;
  std::vector<double> acc(total, 0.0);
  std::vector<double> wsum(total, 0.0);
  std::vector<std::complex<double>> bins(binCount);
  std::vector<double> frame(frameLength);
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t f = 0; f < binCount; ++f) bins[f] = {spectrum.real[f * frames + t], spectrum.imag[f * frames + t]};
    // DC and Nyquist of a real signal's spectrum are real.
    bins[0].imag(0.0);
    bins[half].imag(0.0);
    dft_->inverse(bins.data(), frame.data());
    double* accFrame = acc.data() + t * hop;
    double* wsumFrame = wsum.data() + t * hop;
    for (std::size_t m = 0; m < frameLength; ++m) {
      accFrame[m] += frame[m] / static_cast<double>(frameLength) * window_[m];
      wsumFrame[m] += window_[m] * window_[m];
    }
  }
  // The mirrored half frame that analysis added at each end is cut off.
  std::vector<double> out(total - frameLength);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double weight = wsum[half + i];
    out[i] = weight > minimumSynthesisWeight ? acc[half + i] / weight : acc[half + i];
  }
  return out;
}
