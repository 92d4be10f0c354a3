/*
 * Measures how strongly a signal's level swings at the rate of one cycle per hop, against nearby
 * slow rates. The signal, less its tail, becomes a level in dB per frame; the kept frames are
 * centred on their mean, and one Hann-weighted component at the chunk rate is divided by the
 * median over neighbouring rates. One entry point does this for a single signal and also folds the
 * envelope over the hop; the other combines several runs by phase. Both work on a local envelope,
 * so calls share no state.
 */
#include "evaluation/ChunkRateSwing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "corpus/AudioClip.h"

namespace {

// A frame lasts 20 ms; this divisor and frameRate must change together, or every rate in Hz is
// off.
constexpr std::size_t frameSamples = corpusSampleRate / 50;
constexpr double frameRate = 50;
constexpr double neighbourLowHz = 0.6, neighbourHighHz = 1.6, neighbourStepHz = 0.02;
constexpr int foldPlaces = 15;
// Frames of digital silence still get a level, far below any recording's.
constexpr double silentFrameEnergy = 1e-20;

// `envelope`'s component at `hz`, Hann-weighted over the whole envelope so
// that a rate between DFT bins is measured as well as one on them.
std::complex<double> componentAt(const std::vector<double>& envelope, double hz) {
  const double twoPi = 2 * std::acos(-1.0);
  const auto n = static_cast<double>(envelope.size());
  std::complex<double> sum = 0;
  double weights = 0;
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    // The half-frame offset keeps every weight above zero, so the division by their sum holds even
    // for one frame.
    const double w = 0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(t) + 0.5) / n);
    sum += w * envelope[t] * std::polar(1.0, -twoPi * hz * static_cast<double>(t) / frameRate);
    weights += w;
  }
  return sum / weights;
}

// Takes a copy because nth_element reorders it. Needs at least one value; an even count gives the
// upper middle, so 4 values give the third smallest.
double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double chunkRateOf(std::int64_t hop) { return corpusSampleRate / static_cast<double>(hop); }

// The envelope of the samples the grid of chunks covers (all but the tail).
std::vector<double> gridEnvelope(const std::vector<float>& signal, std::int64_t hop, std::int64_t tailSamples) {
  // Signed, so a tail longer than the signal goes negative and is refused below instead of
  // wrapping.
  const auto kept = static_cast<std::int64_t>(signal.size()) - tailSamples;
  if (hop < 1 || kept < 3 * hop) throw std::invalid_argument("the swing at the chunk rate needs three hops");
  return levelEnvelopeDb(std::vector<float>(signal.begin(), signal.begin() + kept));
}

// An empty mask keeps every frame; a mask shorter than the envelope drops the frames past its end.
bool counts(const std::vector<bool>& keep, std::size_t t) { return keep.empty() || (t < keep.size() && keep[t]); }

// The envelope less the kept frames' mean, the other frames at that mean.
void centre(std::vector<double>& envelope, const std::vector<bool>& keep, double meanDb) {
  // Dropped frames become zero rather than being removed, so later frames keep their place in time
  // and the phase stays true.
  for (std::size_t t = 0; t < envelope.size(); ++t) envelope[t] = counts(keep, t) ? envelope[t] - meanDb : 0.0;
}

double keptMeanDb(const std::vector<double>& envelope, const std::vector<bool>& keep) {
  double sum = 0, frames = 0;
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    if (!counts(keep, t)) continue;
    sum += envelope[t];
    frames += 1;
  }
  if (frames < 2) throw std::invalid_argument("the swing at the chunk rate needs frames to measure");
  return sum / frames;
}

// The rates beside the chunk rate that the swing is measured against: 0.6 to
// 1.6 Hz without the chunk rate's main lobe, which spans two DFT bins either
// side of a Hann-weighted component.
std::vector<double> neighbourRates(std::size_t frames, std::int64_t hop) {
  // With 500 frames (10 s) this is 0.2 Hz, so a chunk rate of 1 Hz excludes the rates from about
  // 0.8 to 1.2.
  const double lobeHz = 2 * frameRate / static_cast<double>(frames);
  std::vector<double> rates;
  // The small slack keeps rounding in the repeated steps from losing the last rate.
  for (double hz = neighbourLowHz; hz <= neighbourHighHz + 1e-9; hz += neighbourStepHz) {
    if (std::abs(hz - chunkRateOf(hop)) > lobeHz) rates.push_back(hz);
  }
  return rates;
}

}  // namespace

// Samples after the last whole frame are ignored. An all-zero frame reads -200 dB.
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
  std::vector<double> envelope = gridEnvelope(signal, hop, tailSamples);
  ChunkRateSwing swing;
  swing.meanDb = keptMeanDb(envelope, keep);
  std::vector<double> placeSum(foldPlaces, 0), placeCount(foldPlaces, 0);
  double squares = 0, frames = 0;
  for (std::size_t t = 0; t < envelope.size(); ++t) {
    if (!counts(keep, t)) continue;
    const auto centreSample = static_cast<std::int64_t>(t * frameSamples + frameSamples / 2);
    // Multiplying before dividing keeps the place exact: 2000 samples into a hop of 3000 gives
    // place 10. The remainder is below hop, so the place stays within 0 to 14.
    const auto place = static_cast<std::size_t>((centreSample % hop) * foldPlaces / hop);
    placeSum[place] += envelope[t];
    placeCount[place] += 1;
    squares += envelope[t] * envelope[t];
    frames += 1;
  }
  // Rounding can take the variance of a steady level just below zero, which sqrt would turn into
  // NaN.
  swing.spreadDb = std::sqrt(std::max(0.0, squares / frames - swing.meanDb * swing.meanDb));
  double lowest = INFINITY, highest = -INFINITY;
  for (int p = 0; p < foldPlaces; ++p) {
    // A short hop can leave places without frames; at least two kept frames ensure that some place
    // is filled.
    if (placeCount[p] == 0) continue;
    lowest = std::min(lowest, placeSum[p] / placeCount[p]);
    highest = std::max(highest, placeSum[p] / placeCount[p]);
  }
  swing.foldedRangeDb = highest - lowest;

  // Overwrites the envelope, so it must follow the fold and the spread, which need the levels in
  // dB.
  centre(envelope, keep, swing.meanDb);
  std::vector<double> neighbours;
  for (double hz : neighbourRates(envelope.size(), hop)) neighbours.push_back(std::abs(componentAt(envelope, hz)));
  swing.swingDb = 20 * std::log10(std::abs(componentAt(envelope, chunkRateOf(hop))) / median(neighbours));
  return swing;
}

double gridLockedSwingDb(const std::vector<std::vector<float>>& runs, std::int64_t hop, std::int64_t tailSamples,
                         const std::vector<bool>& keep) {
  if (runs.size() < 2) throw std::invalid_argument("the chunks' part of the swing needs two runs or more");
  std::complex<double> line = 0;
  std::vector<double> neighbours;
  for (const std::vector<float>& run : runs) {
    std::vector<double> envelope = gridEnvelope(run, hop, tailSamples);
    centre(envelope, keep, keptMeanDb(envelope, keep));
    // Summed as complex numbers: swings in step across the runs add up, while opposite phases
    // cancel. The neighbours below add magnitudes, so they don't cancel.
    line += componentAt(envelope, chunkRateOf(hop));
    const std::vector<double> rates = neighbourRates(envelope.size(), hop);
    // Only the first run adds zeros here; runs of equal length give the same rates, so each entry
    // sums one rate.
    neighbours.resize(rates.size(), 0.0);
    for (std::size_t r = 0; r < rates.size(); ++r) neighbours[r] += std::abs(componentAt(envelope, rates[r]));
  }
  const auto count = static_cast<double>(runs.size());
  return 20 * std::log10(std::abs(line / count) / (median(neighbours) / count));
}
