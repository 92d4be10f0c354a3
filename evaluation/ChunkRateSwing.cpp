#include "evaluation/ChunkRateSwing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "corpus/AudioClip.h"

namespace {

constexpr std::size_t frameSamples = corpusSampleRate / 50;
constexpr double frameRate = 50;
constexpr double neighbourLowHz = 0.6, neighbourHighHz = 1.6, neighbourStepHz = 0.02;
constexpr int foldPlaces = 15;
// Frames of digital silence still get a level, far below any recording's.
constexpr double silentFrameEnergy = 1e-20;

// Amplitude of `envelope`'s component at `hz`, Hann-weighted over the whole
// envelope so that a rate between DFT bins is measured as well as one on them.
double componentAt(const std::vector<double>& envelope, double hz) {
  const double twoPi = 2 * std::acos(-1.0);
  const auto n = static_cast<double>(envelope.size());
  std::complex<double> sum = 0;
  double weights = 0;
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    const double w = 0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(t) + 0.5) / n);
    sum += w * envelope[t] * std::polar(1.0, -twoPi * hz * static_cast<double>(t) / frameRate);
    weights += w;
  }
  return std::abs(sum) / weights;
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

std::vector<double> levelEnvelopeDb(const std::vector<float>& signal) {
  std::vector<double> envelope(signal.size() / frameSamples);
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    double energy = 0;
    for (std::size_t i = t * frameSamples; i < (t + 1) * frameSamples; ++i) energy += double(signal[i]) * signal[i];
    envelope[t] = 10 * std::log10(energy / frameSamples + silentFrameEnergy);
  }
  return envelope;
}

ChunkRateSwing chunkRateSwing(const std::vector<float>& signal, std::int64_t hop, std::int64_t tailSamples,
                              const std::vector<bool>& keep) {
  const auto kept = static_cast<std::int64_t>(signal.size()) - tailSamples;
  if (hop < 1 || kept < 3 * hop) throw std::invalid_argument("the swing at the chunk rate needs three hops");
  std::vector<double> envelope = levelEnvelopeDb(std::vector<float>(signal.begin(), signal.begin() + kept));
  const auto counts = [&](std::size_t t) { return keep.empty() || (t < keep.size() && keep[t]); };

  ChunkRateSwing swing;
  std::vector<double> placeSum(foldPlaces, 0), placeCount(foldPlaces, 0);
  double sum = 0, squares = 0, frames = 0;
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    if (!counts(t)) continue;
    const auto centre = static_cast<std::int64_t>(t * frameSamples + frameSamples / 2);
    const auto place = static_cast<std::size_t>((centre % hop) * foldPlaces / hop);
    placeSum[place] += envelope[t];
    placeCount[place] += 1;
    sum += envelope[t];
    squares += envelope[t] * envelope[t];
    frames += 1;
  }
  if (frames < 2) throw std::invalid_argument("the swing at the chunk rate needs frames to measure");
  swing.meanDb = sum / frames;
  swing.spreadDb = std::sqrt(std::max(0.0, squares / frames - swing.meanDb * swing.meanDb));
  double lowest = INFINITY, highest = -INFINITY;
  for (int p = 0; p < foldPlaces; ++p) {
    if (placeCount[p] == 0) continue;
    lowest = std::min(lowest, placeSum[p] / placeCount[p]);
    highest = std::max(highest, placeSum[p] / placeCount[p]);
  }
  swing.foldedRangeDb = highest - lowest;

  for (std::size_t t = 0; t < envelope.size(); ++t) envelope[t] = counts(t) ? envelope[t] - swing.meanDb : 0.0;
  const double chunkRate = corpusSampleRate / static_cast<double>(hop);
  // The Hann-weighted component's main lobe spans two DFT bins either side.
  const double lobeHz = 2 * frameRate / static_cast<double>(envelope.size());
  std::vector<double> neighbours;
  for (double hz = neighbourLowHz; hz <= neighbourHighHz + 1e-9; hz += neighbourStepHz) {
    if (std::abs(hz - chunkRate) > lobeHz) neighbours.push_back(componentAt(envelope, hz));
  }
  swing.swingDb = 20 * std::log10(componentAt(envelope, chunkRate) / median(neighbours));
  return swing;
}
