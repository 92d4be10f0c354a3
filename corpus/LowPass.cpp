/*
 * Low-passes a signal with a symmetric windowed-sinc filter designed afresh for each call.
 * designTaps makes an odd number of taps and lowPass centres them on each sample, so the output
 * keeps the input's length and is not delayed. The cost is samples times taps, and the taps grow
 * in number as the edge falls.
 */
#include "corpus/LowPass.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "corpus/Bessel.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double stopbandDb = 70;
constexpr double transitionShare = 0.1;

// Kaiser's design formulas for the window's shape and the filter's length.
std::vector<double> designTaps(double edgeHz) {
  const double transitionHz = transitionShare * edgeHz;
  // The cutoff lies mid-transition so that the stopband starts at the edge: 8000 Hz gives a
  // transition of 800 Hz and a cutoff of 7600 Hz.
  const double cutoff = (edgeHz - transitionHz / 2) / corpusSampleRate;  // cycles per sample
  const double beta = 0.1102 * (stopbandDb - 8.7);
  const double width = 2 * pi * transitionHz / corpusSampleRate;
  // An 8000 Hz edge gives a width of about 0.105 and a half of 130, so 261 taps.
  const int half = static_cast<int>(std::ceil((stopbandDb - 8) / (2.285 * width) / 2));
  std::vector<double> taps(static_cast<std::size_t>(2 * half + 1));
  double sum = 0;
  for (int k = -half; k <= half; ++k) {
    // At k = 0 the quotient would be 0/0; its limit is 2 * cutoff.
    const double sinc = k == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * k) / (pi * k);
    const double ratio = static_cast<double>(k) / half;
    const double window = besselI0(beta * std::sqrt(1 - ratio * ratio)) / besselI0(beta);
    taps[static_cast<std::size_t>(k + half)] = sinc * window;
    sum += sinc * window;
  }
  for (double& tap : taps) tap /= sum;  // unit gain at DC
  return taps;
}

}  // namespace

std::vector<float> lowPass(const std::vector<float>& signal, double edgeHz) {
  // Written as a negated range so that NaN is refused too.
  if (!(edgeHz > 0 && edgeHz < corpusSampleRate / 2.0))
    throw std::invalid_argument("a low-pass edge must lie between 0 and 24000 Hz, not " + std::to_string(edgeHz));
  const std::vector<double> taps = designTaps(edgeHz);
  const long half = static_cast<long>(taps.size() / 2);
  const long count = static_cast<long>(signal.size());
  std::vector<float> out(signal.size());
  for (long n = 0; n < count; ++n) {
    // Samples outside the signal count as zeros.
    const long first = std::max(0L, n - half), last = std::min(count - 1, n + half);
    double acc = 0;
    for (long m = first; m <= last; ++m)
      acc += taps[static_cast<std::size_t>(m - n + half)] * signal[static_cast<std::size_t>(m)];
    out[static_cast<std::size_t>(n)] = static_cast<float>(acc);
  }
  return out;
}
