/*
 * Builds a training pair, target and noisy input, from speech and noise at a wanted SNR and level.
 * The order matters: signals are band-limited first, then the noise is scaled against the heard
 * speech and added, and last one gain brings the input to its level and is applied to the target
 * too. Each power is measured after the filtering that would change it.
 */
#include "corpus/Mixing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "corpus/LowPass.h"

namespace {

double dbToGain(double db) { return std::pow(10.0, db / 20); }

void scale(std::vector<float>& signal, double gain) {
  for (float& sample : signal) sample = static_cast<float>(sample * gain);
}

// Edges at or above this are the full band: nothing to take away.
constexpr double fullBandEdgeHz = 0.95 * 24000;

// The band the noise is limited to: the narrower of the item's and the voice's.
double noiseEdgeHz(const MixtureParams& params) {
  // With neither band set the result is exactly fullBandEdgeHz, which mixSignals takes as no
  // filtering. A limit of 8000 with a voice band of 4000 gives 4000.
  double edge = params.bandLimitHz > 0 ? params.bandLimitHz : fullBandEdgeHz;
  if (params.voiceBandHz > 0) edge = std::min(edge, params.voiceBandHz);
  return edge;
}

}  // namespace

double meanPower(const std::vector<float>& signal) {
  if (signal.empty()) return 0;
  double sum = 0;
  for (float sample : signal) sum += static_cast<double>(sample) * sample;
  return sum / static_cast<double>(signal.size());
}

double rmsDb(const std::vector<float>& signal) { return 10 * std::log10(meanPower(signal)); }

Mixture mixSignals(const std::vector<float>& clean, const std::vector<float>& noise, const MixtureParams& params) {
  // Passing `clean` twice lets the other overload see one object and filter it once.
  return mixSignals(clean, clean, noise, params);
}

Mixture mixSignals(const std::vector<float>& target, const std::vector<float>& heard, const std::vector<float>& noise,
                   const MixtureParams& params) {
  if (heard.size() != target.size())
    throw std::invalid_argument("cannot mix a target of " + std::to_string(target.size()) +
                                " samples with heard speech of " + std::to_string(heard.size()));
  if (!params.cleanOnly && noise.size() != heard.size())
    throw std::invalid_argument("cannot mix a clean crop of " + std::to_string(heard.size()) +
                                " samples with a noise crop of " + std::to_string(noise.size()));
  const bool limited = params.bandLimitHz > 0;
  Mixture mixture;
  mixture.clean = limited ? lowPass(target, params.bandLimitHz) : target;
  // Compares addresses, not samples. The copy must be taken before noise is added, so that the
  // target stays free of it.
  mixture.noisy = &heard == &target ? mixture.clean : limited ? lowPass(heard, params.bandLimitHz) : heard;
  if (!params.cleanOnly) {
    const double noiseEdge = noiseEdgeHz(params);
    std::vector<float> scaledNoise = noiseEdge < fullBandEdgeHz ? lowPass(noise, noiseEdge) : noise;
    const double speechPower = meanPower(mixture.noisy), noisePower = meanPower(scaledNoise);
    // Speech power 0.04, noise power 0.01 and 20 dB give a gain of 2 / 10 = 0.2; the noise power
    // becomes 0.0004, a hundredth of the speech's. If either is silent the noise stays unscaled.
    if (speechPower > 0 && noisePower > 0)
      scale(scaledNoise, std::sqrt(speechPower / noisePower) / dbToGain(params.snrDb));
    for (std::size_t i = 0; i < scaledNoise.size(); ++i) mixture.noisy[i] += scaledNoise[i];
  }
  const double noisyPower = meanPower(mixture.noisy);
  // A wholly silent input has no level to set and would divide by zero, so it is returned as it
  // is.
  if (noisyPower > 0) {
    const double gain = dbToGain(params.levelDb) / std::sqrt(noisyPower);
    scale(mixture.clean, gain);
    scale(mixture.noisy, gain);
  }
  return mixture;
}
