#include "evaluation/ResidualNoise.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/chunks/ChunkedRun.h"
#include "corpus/AudioClip.h"

namespace {

// 20 ms frames. A frame whose voice lies within 25 dB of the item's loudest
// frame is voiced; one more than 40 dB below it is a pause (a recording's own
// room tone lies lower). Frames between (the ends of syllables, breath) count
// as neither.
constexpr std::size_t frameSamples = corpusSampleRate / 50;
constexpr double voicedBelowLoudestDb = 25, pauseBelowLoudestDb = 40;
// What one chunk alone made, on either side of a cross-fade; a window is
// judged by its pauses, and needs 60 ms of them.
constexpr std::size_t joinWindowSamples = corpusSampleRate / 5;
constexpr std::size_t leastPauseSamples = 3 * frameSamples;
// A window whose input noise lies more than this below the voice (a noise
// that stops, a recording's own silence) has too little noise for its level
// to mean anything: any output's faintest sound would swing the ratio.
constexpr double quietNoiseDb = 40;
// A residual more than 60 dB below or above the input's is not heard as
// different from one at 60 dB; the cap keeps a silent stretch from swinging a mean.
constexpr double levelCapDb = 60;
// An output that lost the voice has its residual taken relative to a voice
// 60 dB down rather than none.
constexpr double leastProjectionShare = 1e-3;

double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
}

// A signal less its projection on the clean voice, scaled so that the voice's
// share has unit gain: the residual as heard beside the voice.
std::vector<double> relativeResidual(const std::vector<float>& signal, const std::vector<float>& clean,
                                     double cleanEnergy, double inputProjection) {
  const double projection = std::max(dot(signal, clean) / cleanEnergy, leastProjectionShare * inputProjection);
  std::vector<double> residual(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) residual[i] = (signal[i] - projection * clean[i]) / projection;
  return residual;
}

struct Span {
  std::size_t begin, end;
};

double energy(const std::vector<double>& signal, const std::vector<Span>& spans) {
  double sum = 0;
  for (const Span& span : spans)
    for (std::size_t i = span.begin; i < span.end; ++i) sum += signal[i] * signal[i];
  return sum;
}

// 10·log10 of the input's residual energy over the output's, within the cap.
std::optional<double> attenuationDb(const std::vector<double>& inputResidual,
                                    const std::vector<double>& outputResidual, const std::vector<Span>& spans) {
  const double in = energy(inputResidual, spans), out = energy(outputResidual, spans);
  if (spans.empty() || in <= 0) return std::nullopt;
  const double db = out > 0 ? 10 * std::log10(in / out) : levelCapDb;
  return std::clamp(db, -levelCapDb, levelCapDb);
}

struct FrameSpans {
  std::vector<Span> voiced, pauses;
};

double meanPowerOver(const std::vector<float>& signal, const std::vector<Span>& spans) {
  double sum = 0;
  std::size_t count = 0;
  for (const Span& span : spans) {
    for (std::size_t i = span.begin; i < span.end; ++i) sum += static_cast<double>(signal[i]) * signal[i];
    count += span.end - span.begin;
  }
  return count ? sum / static_cast<double>(count) : 0;
}

FrameSpans classifyFrames(const std::vector<float>& clean) {
  std::vector<Span> frames;
  std::vector<double> energies;
  for (std::size_t begin = 0; begin < clean.size(); begin += frameSamples) {
    const std::size_t end = std::min(clean.size(), begin + frameSamples);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(clean[i]) * clean[i];
    frames.push_back({begin, end});
    energies.push_back(sum / static_cast<double>(end - begin));
  }
  const double loudest = energies.empty() ? 0 : *std::max_element(energies.begin(), energies.end());
  FrameSpans spans;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (energies[f] >= loudest * std::pow(10, -voicedBelowLoudestDb / 10)) spans.voiced.push_back(frames[f]);
    if (energies[f] < loudest * std::pow(10, -pauseBelowLoudestDb / 10)) spans.pauses.push_back(frames[f]);
  }
  return spans;
}

// The pause frames' samples inside [begin, end), as spans.
std::vector<Span> pausesWithin(const std::vector<Span>& pauses, std::int64_t begin, std::int64_t end) {
  std::vector<Span> inside;
  for (const Span& pause : pauses) {
    const auto from = std::max<std::int64_t>(begin, static_cast<std::int64_t>(pause.begin));
    const auto to = std::min<std::int64_t>(end, static_cast<std::int64_t>(pause.end));
    if (from < to) inside.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(to)});
  }
  return inside;
}

std::size_t length(const std::vector<Span>& spans) {
  std::size_t total = 0;
  for (const Span& span : spans) total += span.end - span.begin;
  return total;
}

// The change of the residual's level in the voice's pauses from the window
// before `gap` to the window after it; none where either window has too
// little pause or lies outside the item.
std::optional<double> stepAcross(const std::vector<double>& inputResidual, const std::vector<double>& outputResidual,
                                 const std::vector<Span>& pauses, double voicePower, std::int64_t gapBegin,
                                 std::int64_t gapEnd) {
  const auto window = static_cast<std::int64_t>(joinWindowSamples);
  if (gapBegin - window < 0 || gapEnd + window > static_cast<std::int64_t>(inputResidual.size())) return std::nullopt;
  const std::vector<Span> before = pausesWithin(pauses, gapBegin - window, gapBegin);
  const std::vector<Span> after = pausesWithin(pauses, gapEnd, gapEnd + window);
  const auto heard = [&](const std::vector<Span>& spans) {
    const std::size_t samples = length(spans);
    return samples >= leastPauseSamples &&
           energy(inputResidual, spans) / static_cast<double>(samples) >= voicePower * std::pow(10, -quietNoiseDb / 10);
  };
  if (!heard(before) || !heard(after)) return std::nullopt;
  const auto earlier = attenuationDb(inputResidual, outputResidual, before);
  const auto later = attenuationDb(inputResidual, outputResidual, after);
  if (!earlier || !later) return std::nullopt;
  return *later - *earlier;
}

// Where one chunk alone makes the output, a gap as long as a cross-fade
// around the middle: how much the level moves where no chunk changes.
std::vector<std::pair<std::int64_t, std::int64_t>> midChunkGaps(std::int64_t samples,
                                                                const std::vector<ChunkJoin>& joins) {
  const ChunkLayout layout = chunkLayout(kEngineChunkSeconds, kEngineHopPortion, corpusSampleRate);
  const std::int64_t gap = layout.length - layout.hop, window = static_cast<std::int64_t>(joinWindowSamples);
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  std::int64_t aloneFrom = 0;
  for (std::size_t j = 0; j <= joins.size(); ++j) {
    const std::int64_t aloneTo = j < joins.size() ? joins[j].begin : samples;
    if (aloneTo - aloneFrom >= gap + 2 * window) {
      const std::int64_t middle = (aloneFrom + aloneTo) / 2;
      gaps.emplace_back(middle - gap / 2, middle - gap / 2 + gap);
    }
    if (j < joins.size()) aloneFrom = joins[j].end;
  }
  return gaps;
}

}  // namespace

std::vector<ChunkJoin> engineChunkJoins(std::int64_t samples) {
  const ChunkLayout layout = chunkLayout(kEngineChunkSeconds, kEngineHopPortion, corpusSampleRate);
  const std::int64_t count = chunkCount(samples, layout);
  std::vector<ChunkJoin> joins;
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    // The next chunk fades in from its start; this one fades out to its end.
    joins.push_back({chunkStart(i + 1, count, samples, layout), chunkStart(i, count, samples, layout) + layout.length});
  }
  return joins;
}

ResidualLevels residualLevels(const std::vector<float>& output, const std::vector<float>& clean,
                              const std::vector<float>& input, const std::vector<ChunkJoin>& joins) {
  if (input.size() != clean.size())
    throw std::invalid_argument("an input of " + std::to_string(input.size()) + " samples for a clean voice of " +
                                std::to_string(clean.size()));
  const double cleanEnergy = dot(clean, clean);
  ResidualLevels levels;
  if (cleanEnergy <= 0) return levels;
  std::vector<float> aligned(output);
  aligned.resize(clean.size(), 0.0f);
  const double inputProjection = dot(input, clean) / cleanEnergy;
  if (inputProjection <= 0) return levels;
  const std::vector<double> inputResidual = relativeResidual(input, clean, cleanEnergy, inputProjection);
  const std::vector<double> outputResidual = relativeResidual(aligned, clean, cleanEnergy, inputProjection);
  const FrameSpans spans = classifyFrames(clean);
  levels.underVoiceDb = attenuationDb(inputResidual, outputResidual, spans.voiced);
  levels.inPausesDb = attenuationDb(inputResidual, outputResidual, spans.pauses);
  const double voicePower = meanPowerOver(clean, spans.voiced);
  for (const ChunkJoin& join : joins) {
    if (const auto step = stepAcross(inputResidual, outputResidual, spans.pauses, voicePower, join.begin, join.end))
      levels.joinStepsDb.push_back(*step);
  }
  for (const auto& [begin, end] : midChunkGaps(static_cast<std::int64_t>(clean.size()), joins)) {
    if (const auto step = stepAcross(inputResidual, outputResidual, spans.pauses, voicePower, begin, end))
      levels.midChunkStepsDb.push_back(*step);
  }
  return levels;
}
