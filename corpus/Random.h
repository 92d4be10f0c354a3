#pragma once

#include <cmath>
#include <cstdint>

// A small seeded generator of our own (SplitMix64), so that a (seed, index)
// pair names the same draws on every standard library and platform; the
// distributions of <random> are not specified bit for bit.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  // An independent stream for item `index` of the stream `seed`.
  static Random forItem(uint64_t seed, uint64_t index) {
    Random mixer(seed);
    uint64_t base = mixer.next();
    return Random(base ^ (index * 0xD1B54A32D192ED03ull));
  }

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1), 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double low, double high) { return low + (high - low) * unit(); }
  // Log-uniform in [low, high), both positive: as likely in each octave.
  double logUniform(double low, double high) { return std::exp(uniform(std::log(low), std::log(high))); }
  bool chance(double probability) { return unit() < probability; }
  // Uniform in [0, count); count > 0.
  uint64_t below(uint64_t count) { return static_cast<uint64_t>(unit() * static_cast<double>(count)) % count; }

 private:
  uint64_t state_;
};
