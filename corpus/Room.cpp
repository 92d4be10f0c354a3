/*
 * Puts speech into a room by FFT convolution with an impulse response, and makes a matching target
 * from the early taps of that response. reverberate() finds the direct sound, transforms the
 * speech once, and multiplies that spectrum by those of the whole response and of its faded early
 * part. Both results are read from the direct sound's index on, which keeps them aligned with each
 * other and with the dry speech. convolve() takes the same path for one arbitrary kernel and
 * window. No state is kept between calls except FFTW's own planner.
 */
#include "corpus/Room.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "corpus/FftwPlanner.h"

namespace {

constexpr double fadeSeconds = 0.005;

// Mixtures are drawn on many threads: plans are made and destroyed under
// FFTW's own planner lock (makeFftwPlannerThreadSafe).
struct PlanDeleter {
  void operator()(fftw_plan_s* plan) const { fftw_destroy_plan(plan); }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanDeleter>;

// The smallest power of two that holds `length` samples: 6 gives 8, and 8 stays 8.
std::size_t fftSizeFor(std::size_t length) {
  std::size_t size = 1;
  while (size < length) size *= 2;
  return size;
}

// `signal` must not be longer than `size`, or the copy runs past the buffer. A real input has a
// mirrored spectrum, so size / 2 + 1 bins hold all of it.
std::vector<std::complex<double>> spectrum(const std::vector<float>& signal, std::size_t size) {
  std::vector<double> padded(size, 0.0);
  std::copy(signal.begin(), signal.end(), padded.begin());
  std::vector<std::complex<double>> bins(size / 2 + 1);
  makeFftwPlannerThreadSafe();
  // FFTW_ESTIMATE leaves the arrays alone while planning; a measuring flag would overwrite the
  // samples already copied in.
  const Plan plan(fftw_plan_dft_r2c_1d(static_cast<int>(size), padded.data(),
                                       reinterpret_cast<fftw_complex*>(bins.data()), FFTW_ESTIMATE));
  fftw_execute(plan.get());
  return bins;
}

// Takes the bins by value because FFTW's complex-to-real transform overwrites its input.
std::vector<double> inverse(std::vector<std::complex<double>> bins, std::size_t size) {
  std::vector<double> out(size);
  makeFftwPlannerThreadSafe();
  const Plan plan(fftw_plan_dft_c2r_1d(static_cast<int>(size), reinterpret_cast<fftw_complex*>(bins.data()),
                                       out.data(), FFTW_ESTIMATE));
  fftw_execute(plan.get());
  // FFTW does not normalise: forward and back multiplies the signal by `size`.
  for (double& sample : out) sample /= static_cast<double>(size);
  return out;
}

std::vector<float> earlyPart(const std::vector<float>& impulse, std::size_t direct, double earlySeconds) {
  const auto end = std::min(impulse.size(), direct + static_cast<std::size_t>(earlySeconds * corpusSampleRate) + 1);
  // The fade is capped so that it cannot reach taps before the direct sound, even when the
  // response ends soon after it.
  const auto fade = std::min(end - direct, static_cast<std::size_t>(fadeSeconds * corpusSampleRate));
  std::vector<float> early(impulse.begin(), impulse.begin() + static_cast<std::ptrdiff_t>(end));
  // Runs backwards from the last kept tap, where the gain is 0, up a raised cosine towards 1, so
  // the cut makes no step.
  for (std::size_t i = 0; i < fade; ++i)
    early[end - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / static_cast<double>(fade)));
  return early;
}

}  // namespace

std::size_t directPathIndex(const std::vector<float>& impulse) {
  // Of equally loud taps the first wins; an empty response gives 0.
  const auto peak = std::max_element(impulse.begin(), impulse.end(),
                                     [](float a, float b) { return std::abs(a) < std::abs(b); });
  return static_cast<std::size_t>(peak - impulse.begin());
}

namespace {

// Samples [offset, offset + count) of the convolution of a signal, given by
// its spectrum of `size` points, with `kernel`; `full` is the convolution's length.
std::vector<float> convolveSpectrum(const std::vector<std::complex<double>>& signalSpectrum, std::size_t size,
                                    std::size_t full, const std::vector<float>& kernel, std::size_t offset,
                                    std::size_t count) {
  std::vector<std::complex<double>> product = spectrum(kernel, size);
  for (std::size_t k = 0; k < product.size(); ++k) product[k] *= signalSpectrum[k];
  const std::vector<double> result = inverse(std::move(product), size);
  std::vector<float> out(count, 0.0f);
  for (std::size_t i = 0; i < count && offset + i < full; ++i) out[i] = static_cast<float>(result[offset + i]);
  return out;
}

}  // namespace

std::vector<float> convolve(const std::vector<float>& signal, const std::vector<float>& kernel, std::size_t offset,
                            std::size_t count) {
  if (signal.empty() || kernel.empty()) return std::vector<float>(count, 0.0f);
  const std::size_t full = signal.size() + kernel.size() - 1;
  // Room for the full linear result keeps the circular product from wrapping its end onto its
  // start: lengths 3 and 4 give 6 samples, transformed at 8.
  const std::size_t size = fftSizeFor(full);
  return convolveSpectrum(spectrum(signal, size), size, full, kernel, offset, count);
}

ReverberantSpeech reverberate(const std::vector<float>& speech, const std::vector<float>& impulse,
                              double earlySeconds) {
  // Checked before the speech, so a bad response throws even when there is no speech.
  if (impulse.empty() || std::all_of(impulse.begin(), impulse.end(), [](float tap) { return tap == 0; }))
    throw std::invalid_argument("a room impulse response must have a sound in it");
  const std::size_t direct = directPathIndex(impulse);
  ReverberantSpeech out;
  if (speech.empty()) return out;
  // The early part is no longer than the whole response, so one transform of
  // the speech serves both convolutions.
  const std::size_t full = speech.size() + impulse.size() - 1;
  const std::size_t size = fftSizeFor(full);
  const std::vector<std::complex<double>> speechSpectrum = spectrum(speech, size);
  // `direct` is at most impulse.size() - 1, so the window ends within the full convolution and
  // needs no zero fill.
  out.speech = convolveSpectrum(speechSpectrum, size, full, impulse, direct, speech.size());
  out.target = convolveSpectrum(speechSpectrum, size, full, earlyPart(impulse, direct, earlySeconds), direct,
                                speech.size());
  return out;
}
