#include "evaluation/OtherGenerators.h"

#include <algorithm>
#include <cmath>

#include "corpus/AudioClip.h"

namespace {

constexpr double pi = 3.14159265358979323846;

int lowestSetBit(std::size_t n) {
  int bit = 0;
  for (; (n & 1) == 0; n >>= 1) ++bit;
  return bit;
}

// Zero mean and unit variance from the sum of uniforms: close enough to
// Gaussian for noise, and the same on every platform.
double gaussian(Random& random) {
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += random.unit();
  return sum - 6;
}

}  // namespace

std::vector<float> leakyBrownNoise(Random& random, std::size_t count) {
  // The pole at 1/1.02 puts the corner at 0.02·48000/2π, about 150 Hz.
  std::vector<float> out(count);
  double state = 0;
  for (float& sample : out) {
    state = (state + 0.02 * gaussian(random)) / 1.02;
    sample = static_cast<float>(state);
  }
  return out;
}

std::vector<float> vossPinkNoise(Random& random, std::size_t count) {
  constexpr int rows = 16;
  double row[rows];
  double sum = 0;
  for (double& value : row) sum += value = random.uniform(-1, 1);
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    // The row of the lowest set bit of n changes: row k every 2^k samples.
    if (n > 0) {
      const int k = std::min(rows - 1, lowestSetBit(n));
      sum -= row[k];
      sum += row[k] = random.uniform(-1, 1);
    }
    out[n] = static_cast<float>(sum + random.uniform(-1, 1));
  }
  return out;
}

std::vector<float> mainsBuzz(Random& random, std::size_t count) {
  const double hz = random.chance(0.5) ? 50.0 : 60.0, phase = random.uniform(0, 2 * pi);
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / corpusSampleRate;
    // Less its mean, so that the buzz holds no DC.
    const double rectified = std::abs(std::sin(2 * pi * hz * t + phase)) - 2 / pi;
    out[n] = static_cast<float>(rectified + 0.01 * gaussian(random));
  }
  return out;
}

const std::vector<OtherGenerator>& otherGenerators() {
  static const std::vector<OtherGenerator> generators{
      {"brown, leaky integrator", leakyBrownNoise},
      {"pink, Voss-McCartney", vossPinkNoise},
      {"mains buzz", mainsBuzz},
  };
  return generators;
}
