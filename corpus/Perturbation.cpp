/*
 * Changes a recording's speed and colours its spectrum. resample reads the input at fractional
 * positions through a kernel table that is built on first use and shared by later calls. The
 * filter makers return normalised sections, and the two draw functions chain them with random
 * settings. applyColour runs such a chain over samples, while colourGainDb evaluates the same
 * coefficients at one frequency.
 */
#include "corpus/Perturbation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "corpus/AudioClip.h"
#include "corpus/Bessel.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// The resampler's kernel: a Kaiser-windowed sinc of `resamplePad` zero
// crossings each side (at the input rate), tabulated finely and read with
// linear interpolation between phases.
constexpr int tablePhases = 512;
constexpr double kaiserBeta = 8.0;
// The pass band ends a little below the output's Nyquist frequency.
constexpr double cutoffShare = 0.96;

// The windowed sinc at offsets 0, 1/tablePhases, … resamplePad (input samples).
const std::vector<double>& kernelTable() {
  static const std::vector<double> table = [] {
    // 32 · 512 + 2 = 16386 entries. The last two stay zero, so the final nonzero entry still has a
    // neighbour to interpolate towards.
    const std::size_t size = resamplePad * tablePhases + 2;
    std::vector<double> values(size, 0.0);
    for (std::size_t i = 0; i < size; ++i) {
      const double x = static_cast<double>(i) / tablePhases;
      // Stopping here also keeps the square root's argument below from going negative.
      if (x >= resamplePad) break;
      const double ratio = x / resamplePad;
      const double window = besselI0(kaiserBeta * std::sqrt(1 - ratio * ratio)) / besselI0(kaiserBeta);
      // The sinc's limit at 0 is 1; computing it there would divide zero by zero.
      values[i] = (x == 0 ? 1 : std::sin(pi * x) / (pi * x)) * window;
    }
    return values;
  }();
  return table;
}

// The kernel is symmetric, so one half is stored and the sign of x dropped. For x = 0.251 the
// position is 128.512, which blends 0.488 of entry 128 with 0.512 of entry 129.
double kernelAt(double x) {
  const double at = std::abs(x) * tablePhases;
  const auto i = static_cast<std::size_t>(at);
  const std::vector<double>& table = kernelTable();
  if (i + 1 >= table.size()) return 0;
  const double share = at - static_cast<double>(i);
  return table[i] * (1 - share) + table[i + 1] * share;
}

// Evaluates the section's transfer function on the unit circle, where z1 is a delay of one sample.
// The leading 1 in the denominator holds only for normalised coefficients.
std::complex<double> response(const Biquad& s, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2 * pi * hz / corpusSampleRate), z2 = z1 * z1;
  return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
}

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

// For factor 1.5 and count 100 this gives 150 + 64 + 1 = 215.
std::size_t resampleInputLength(double factor, std::size_t count) {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(count) * factor)) + 2 * resamplePad + 1;
}

std::vector<float> resample(const std::vector<float>& signal, double factor, std::size_t count) {
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(factor >= 0.5 && factor <= 2))
    throw std::invalid_argument("a speed factor must lie in [0.5, 2], not " + std::to_string(factor));
  // Sped up, the kernel widens in input samples so that it also low-passes at
  // the output's Nyquist frequency; slowed down, the input's band fits as it is.
  const double scale = cutoffShare * std::min(1.0, 1 / factor);
  // The kernel's half width in input samples: about 33.3 at factor 1 and 66.7 at factor 2.
  const double reach = resamplePad / scale;
  const auto length = static_cast<long>(signal.size());
  std::vector<float> out(count, 0.0f);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = resamplePad + static_cast<double>(n) * factor;
    // The window is cut to the samples that exist, so anything outside the signal counts as
    // silence. An empty signal gives last = -1 and an output of zeros.
    const long first = std::max(0L, static_cast<long>(std::ceil(t - reach)));
    const long last = std::min(length - 1, static_cast<long>(std::floor(t + reach)));
    double acc = 0;
    for (long m = first; m <= last; ++m) acc += kernelAt((static_cast<double>(m) - t) * scale) * signal[static_cast<std::size_t>(m)];
    // A kernel stretched by 1/scale sums to about 1/scale; this factor brings the level back.
    out[n] = static_cast<float>(acc * scale);
  }
  return out;
}

// The numerator's coefficients sum to zero, which blocks a constant offset, while the gain at the
// Nyquist frequency is 1. q must not be zero.
Biquad highPass(double hz, double q) {
  const double w = 2 * pi * hz / corpusSampleRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
  return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad peaking(double hz, double gainDb, double q) {
  // a is the square root of the linear gain, because it acts once in the numerator and once in the
  // denominator. For 6 dB a is about 1.41 and the gain at hz about 2; for 0 dB both halves match
  // and the signal passes unchanged.
  const double a = std::pow(10.0, gainDb / 40), w = 2 * pi * hz / corpusSampleRate;
  const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
  return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

Biquad highShelf(double hz, double gainDb) {
  const double a = std::pow(10.0, gainDb / 40), w = 2 * pi * hz / corpusSampleRate;
  // This alpha is the one a q of 1/√2 gives. The gain is 1 at 0 Hz and a² at the Nyquist
  // frequency; lowShelf mirrors this.
  const double alpha = std::sin(w) / 2 * std::sqrt(2.0), c = std::cos(w), root = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * c + root), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - root), (a + 1) - (a - 1) * c + root, 2 * ((a - 1) - (a + 1) * c),
                    (a + 1) - (a - 1) * c - root);
}

Biquad lowShelf(double hz, double gainDb) {
  const double a = std::pow(10.0, gainDb / 40), w = 2 * pi * hz / corpusSampleRate;
  const double alpha = std::sin(w) / 2 * std::sqrt(2.0), c = std::cos(w), root = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * c + root), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - root), (a + 1) + (a - 1) * c + root, -2 * ((a - 1) + (a + 1) * c),
                    (a + 1) + (a - 1) * c - root);
}

ColourFilter drawMicrophoneColour(Random& random) {
  ColourFilter colour;
  // A low cut from a laptop's or a headset's (200 Hz) to a studio microphone's (40 Hz).
  colour.sections.push_back(highPass(random.logUniform(40, 250), random.uniform(0.5, 0.9)));
  // Resonances and dips of a capsule, a housing, a desk or a face nearby.
  const auto peaks = 1 + random.below(3);
  // One to three peaks, so the whole chain has three to five sections.
  for (uint64_t i = 0; i < peaks; ++i)
    colour.sections.push_back(
        peaking(random.logUniform(150, 10000), random.uniform(-9, 9), random.logUniform(0.7, 5)));
  colour.sections.push_back(highShelf(random.logUniform(2500, 8000), random.uniform(-8, 5)));
  return colour;
}

ColourFilter drawNoiseColour(Random& random) {
  ColourFilter colour;
  colour.sections.push_back(lowShelf(random.logUniform(80, 600), random.uniform(-15, 15)));
  colour.sections.push_back(highShelf(random.logUniform(1500, 8000), random.uniform(-15, 15)));
  if (random.chance(0.5))
    colour.sections.push_back(
        peaking(random.logUniform(200, 6000), random.uniform(-10, 10), random.logUniform(0.5, 2)));
  return colour;
}

// Works in double throughout and rounds to float once at the end, so long chains do not gather
// float rounding. An empty chain returns the signal as it was.
std::vector<float> applyColour(const std::vector<float>& signal, const ColourFilter& colour) {
  std::vector<double> x(signal.begin(), signal.end());
  for (const Biquad& s : colour.sections) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& sample : x) {
      const double y = s.b0 * sample + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      // The older values must move first, and sample must be saved before it is overwritten with
      // the output that feeds the next section.
      x2 = x1, x1 = sample, y2 = y1, y1 = y;
      sample = y;
    }
  }
  return std::vector<float>(x.begin(), x.end());
}

// Gains in series multiply, so their decibels add; an empty chain gives 0 dB.
double colourGainDb(const ColourFilter& colour, double hz) {
  double db = 0;
  for (const Biquad& s : colour.sections) db += 20 * std::log10(std::abs(response(s, hz)));
  return db;
}

// level must not be negative, since std::clamp needs its lower bound no higher than its upper one.
void clipAt(std::vector<float>& signal, double level) {
  const auto limit = static_cast<float>(level);
  for (float& sample : signal) sample = std::clamp(sample, -limit, limit);
}
