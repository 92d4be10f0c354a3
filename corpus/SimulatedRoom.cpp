#include "corpus/SimulatedRoom.h"

#include <algorithm>
#include <cmath>

#include "corpus/AudioClip.h"

namespace {

constexpr double speedOfSound = 343;
constexpr double crossoverHz = 2000;
// Discrete reflections arrive within this long after the direct sound; the
// diffuse tail builds up over the same time.
constexpr double reflectionsSeconds = 0.03;
constexpr int reflectionsMin = 4, reflectionsMax = 10;
// No reflection is as loud as the direct sound: the direct path is the
// response's largest tap, which is how its delay is found again.
constexpr double loudestReflection = 0.8;

// The reflections' largest share of the energy after the direct sound.
constexpr double maxReflectedShare = 0.5;

double energy(const std::vector<double>& signal) {
  double sum = 0;
  for (double sample : signal) sum += sample * sample;
  return sum;
}

double gaussian(Random& random) {
  // Box–Muller; 1 − unit() lies in (0, 1].
  return std::sqrt(-2 * std::log(1 - random.unit())) * std::cos(2 * M_PI * random.unit());
}

// Amplitude of a decay of `rt60` seconds, `t` seconds in: 60 dB per rt60.
double decay(double t, double rt60) { return std::exp(-3 * std::log(10.0) * t / rt60); }

// The diffuse tail: noise split at the crossover, each band decaying at its own rate.
std::vector<double> diffuseTail(const RoomShape& shape, std::size_t length, Random& random) {
  const double pole = std::exp(-2 * M_PI * crossoverHz / corpusSampleRate);
  const double highRt60 = shape.rt60Seconds * shape.highRt60Share;
  std::vector<double> tail(length);
  double low = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / corpusSampleRate;
    const double noise = gaussian(random);
    low = (1 - pole) * noise + pole * low;
    const double high = noise - low;
    // Builds up over the reflections' time instead of starting at its loudest.
    const double onset = std::min(1.0, t / reflectionsSeconds);
    tail[i] = onset * (low * decay(t, shape.rt60Seconds) + high * decay(t, highRt60));
  }
  return tail;
}

}  // namespace

RoomShape drawRoomShape(const RoomRanges& ranges, Random& random) {
  RoomShape shape;
  shape.rt60Seconds = random.logUniform(ranges.rt60MinSeconds, ranges.rt60MaxSeconds);
  shape.highRt60Share = random.uniform(0.4, 0.9);
  shape.directToReverbDb = random.uniform(ranges.directToReverbMinDb, ranges.directToReverbMaxDb);
  shape.distanceMetres = random.logUniform(ranges.distanceMinMetres, ranges.distanceMaxMetres);
  return shape;
}

std::vector<float> simulateRoom(const RoomShape& shape, Random& random) {
  const auto direct = static_cast<std::size_t>(std::lround(shape.distanceMetres / speedOfSound * corpusSampleRate));
  const double longest = std::max(shape.rt60Seconds, shape.rt60Seconds * shape.highRt60Share);
  const auto length = static_cast<std::size_t>(std::ceil(longest * corpusSampleRate)) + 1;
  const std::vector<double> tail = diffuseTail(shape, length, random);
  // Reflections off surfaces a little farther than the talker, weaker with the
  // longer path and the absorbing bounce.
  std::vector<double> reflections(length, 0.0);
  const auto count = reflectionsMin + static_cast<int>(random.below(reflectionsMax - reflectionsMin + 1));
  for (int i = 0; i < count; ++i) {
    const double extraSeconds = random.uniform(0.001, reflectionsSeconds);
    const double path = shape.distanceMetres + extraSeconds * speedOfSound;
    const double gain = random.uniform(0.2, 0.7) * shape.distanceMetres / path;
    const auto at = std::min(length - 1, static_cast<std::size_t>(extraSeconds * corpusSampleRate));
    reflections[at] += random.chance(0.5) ? gain : -gain;
  }
  // The energy after the direct sound, as the ratio asks; the reflections keep
  // their level unless that would take more than their share of it (a near
  // talker in a dry room hears little of either).
  const double budget = std::pow(10.0, -shape.directToReverbDb / 10);
  const double reflected = energy(reflections), diffuse = energy(tail);
  const double reflectedShare = std::min(reflected, maxReflectedShare * budget);
  const double reflectionGain = std::sqrt(reflectedShare / reflected);
  const double tailGain = std::sqrt((budget - reflectedShare) / diffuse);
  std::vector<float> impulse(direct + length, 0.0f);
  impulse[direct] = 1;
  for (std::size_t i = 1; i < length; ++i)
    impulse[direct + i] = static_cast<float>(
        std::clamp(reflections[i] * reflectionGain + tail[i] * tailGain, -loudestReflection, loudestReflection));
  return impulse;
}
