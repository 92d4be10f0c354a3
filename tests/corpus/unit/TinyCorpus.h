#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus/Manifest.h"
#include "corpus/Random.h"

// Small corpora written by the tests themselves: FLAC files and a manifest.
namespace tinycorpus {

inline void writeFlac(const std::string& path, const std::vector<float>& samples, int rate = 48000,
                      int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(file);
}

// White noise of a given amplitude, seeded.
inline std::vector<float> whiteNoise(std::size_t count, uint64_t seed, double amplitude = 0.3) {
  Random random(seed);
  std::vector<float> samples(count);
  for (float& sample : samples) sample = static_cast<float>(random.uniform(-amplitude, amplitude));
  return samples;
}

inline std::vector<float> sine(std::size_t count, double hz, double amplitude = 0.3) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(i) / 48000));
  return samples;
}

// The amplitude of a signal's component at `hz`, by correlation with a
// quadrature pair over a stretch away from the ends.
inline double amplitudeAt(const std::vector<float>& signal, double hz) {
  double re = 0, im = 0;
  const std::size_t first = signal.size() / 8, last = signal.size() - signal.size() / 8;
  for (std::size_t n = first; n < last; ++n) {
    re += signal[n] * std::cos(2 * 3.14159265358979323846 * hz * static_cast<double>(n) / 48000);
    im += signal[n] * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(n) / 48000);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(last - first);
}

// The lag in [-reach, reach] at which `a` best matches `b`: a[n] ≈ b[n - lag].
inline long bestLag(const std::vector<float>& a, const std::vector<float>& b, long reach) {
  long best = 0;
  double bestValue = -1e300;
  const long length = static_cast<long>(std::min(a.size(), b.size()));
  for (long lag = -reach; lag <= reach; ++lag) {
    double sum = 0;
    for (long n = std::max(0L, lag); n < std::min(length, length + lag); ++n)
      sum += static_cast<double>(a[static_cast<std::size_t>(n)]) * b[static_cast<std::size_t>(n - lag)];
    if (sum > bestValue) bestValue = sum, best = lag;
  }
  return best;
}

struct Row {
  std::string path, kind, source, language, voice, noiseKind;
  double bandwidthHz;
  std::vector<float> samples;
  std::string split;
};

// Writes each row's samples as FLAC under `dir` and the manifest listing them.
inline void write(const std::string& dir, const std::vector<Row>& rows) {
  std::ofstream manifest(dir + "/" + manifestFileName);
  manifest << manifestHeader << "\n";
  for (const Row& row : rows) {
    writeFlac(dir + "/" + row.path, row.samples);
    manifest << row.path << '\t' << row.kind << '\t' << row.source << '\t' << row.language << '\t' << row.voice
             << '\t' << row.noiseKind << '\t' << row.bandwidthHz << '\t'
             << static_cast<double>(row.samples.size()) / 48000 << "\tCC0-1.0\t" << row.split << "\n";
  }
}

}  // namespace tinycorpus
