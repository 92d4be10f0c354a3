#pragma once

#include <optional>
#include <string>
#include <vector>

#include "evaluation/ResidualNoise.h"

// What the table reports, from per-item measures to its rows.

// Energy above this is what a band-limited or muffling system loses.
inline constexpr double highBandHz = 8000;

// One signal against the clean voice it should be.
struct ItemScore {
  double siSdrDb = 0;
  double highShare = 0;  // share of the signal's energy above highBandHz
  ResidualLevels residual;  // scoreOutput only
};

ItemScore scoreSignal(const std::vector<float>& signal, const std::vector<float>& clean);

// scoreSignal, and the residual noise of a system's output for `input`,
// with the engine's chunk joins for the clean voice's length.
ItemScore scoreOutput(const std::vector<float>& output, const std::vector<float>& clean,
                      const std::vector<float>& input);

// What the summary needs to know of an item.
struct ItemFacts {
  bool clean = false;
  double snrDb = 0;
  std::string noiseKind;
  bool fullBandVoice = false;
  double seconds = 0;
  ItemScore input;  // the unprocessed input's score
  std::string voice;  // the talker, where the table tells them apart
  bool reverberant = false;
};

struct SystemScores {
  std::string name;
  std::vector<ItemScore> items;    // parallel to the items
  std::optional<double> seconds;   // processing time, none for the unprocessed input
};

// How a row's values read.
enum class Figure {
  decibels,    // "+3.21"
  keptShare,   // "0.93 (−0.3 dB)": output's share over input's
  realTime,    // "0.042": processing seconds per second of audio
};

struct TableRow {
  std::string label;
  std::size_t items = 0;
  Figure figure = Figure::decibels;
  std::vector<std::optional<double>> values;  // one per system; none where it does not apply
};

struct EvaluationTable {
  std::vector<std::string> systems;
  std::vector<TableRow> rows;
  std::vector<std::string> notes;  // what a row's cells cannot say, a sentence each
};

// Mean SI-SDR improvement over the noisy items, by input SNR and by noise
// kind; mean SI-SDR on clean inputs; the energy above 8 kHz kept on full-band
// clean voices; the real-time factor.
EvaluationTable summarize(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems);

// The real-voice table's summary: the SI-SDR improvement as summarize gives it
// over the noisy items that are not reverberant, then the reverberant row;
// SI-SDR on clean inputs; the energy above 8 kHz kept on full-band clean
// voices, over all of them and for the voice that keeps least (named in a
// note); the residual noise under the voice and in pauses (mean dB below the
// input's), and the RMS of its steps in pauses across the engine's chunk joins
// and, for comparison, in the middle of chunks; the real-time factor.
EvaluationTable summarizeRealVoices(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems);
