/*
 * Measures signals against the clean voice and condenses the scores of several systems into table
 * rows. scoreSignal and scoreOutput produce the figures of one item; summarize and
 * summarizeRealVoices then select items with a filter, average each system's scores over them, and
 * append the rows in their final order. Selections are lists of indices, which works because every
 * system's items run parallel to the item facts. Each row gets one value per system, in the order
 * of the table's system names, and a figure that cannot be computed stays an empty optional, so it
 * is never mistaken for zero.
 */
#include "evaluation/Scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "corpus/Measures.h"

namespace {

using ItemFilter = std::function<bool(const ItemFacts&)>;
using ItemValue = std::function<double(const ItemFacts&, const ItemScore&)>;

// Needs item.input filled beforehand: an output at 9.5 dB from an input at 2 dB counts as +7.5,
// and a system that makes things worse comes out negative.
double improvement(const ItemFacts& item, const ItemScore& score) { return score.siSdrDb - item.input.siSdrDb; }
double plainSiSdr(const ItemFacts&, const ItemScore& score) { return score.siSdrDb; }

// Gives indices rather than copies of the items, since the same index must also find the item's
// score in each system.
std::vector<std::size_t> chosen(const std::vector<ItemFacts>& items, const ItemFilter& filter) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (filter(items[i])) indices.push_back(i);
  }
  return indices;
}

TableRow meanRow(const std::string& label, const std::vector<ItemFacts>& items,
                 const std::vector<SystemScores>& systems, const ItemFilter& filter, const ItemValue& value) {
  const std::vector<std::size_t> indices = chosen(items, filter);
  TableRow row{label, indices.size(), Figure::decibels, {}};
  for (const SystemScores& system : systems) {
    // An empty selection would divide zero by zero. The empty cell still has to be pushed, or
    // later systems would slide into the wrong column.
    if (indices.empty()) {
      row.values.emplace_back();
      continue;
    }
    double sum = 0;
    for (std::size_t i : indices) sum += value(items[i], system.items[i]);
    row.values.emplace_back(sum / static_cast<double>(indices.size()));
  }
  return row;
}

// Ratio of the mean shares rather than the mean of ratios: a voice with little
// energy up there cannot swing the figure on its own.
std::optional<double> keptHighBand(const std::vector<ItemFacts>& items, const SystemScores& system,
                                   const std::vector<std::size_t>& indices) {
  // With input shares 0.10 and 0.02 and output shares 0.09 and 0.01, this gives 0.10 / 0.12 =
  // 0.83, where the mean of the two ratios would be 0.70.
  double inputShare = 0, outputShare = 0;
  for (std::size_t i : indices) {
    inputShare += items[i].input.highShare;
    outputShare += system.items[i].highShare;
  }
  // A zero input share covers both an empty list and voices with nothing above the limit; neither
  // has a ratio.
  return inputShare > 0 ? std::optional<double>(outputShare / inputShare) : std::nullopt;
}

// Noise would bring high-band energy of its own, and a band-limited voice has little there to
// lose, so the share kept is judged on these items alone.
bool fullBandClean(const ItemFacts& item) { return item.clean && item.fullBandVoice; }

TableRow keptHighBandRow(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  const std::vector<std::size_t> indices = chosen(items, fullBandClean);
  TableRow row{"energy above 8 kHz kept, full-band clean voices", indices.size(), Figure::keptShare, {}};
  for (const SystemScores& system : systems) row.values.push_back(keptHighBand(items, system, indices));
  return row;
}

// The same per talker; the row gives the least any talker kept, a note names him or her.
TableRow worstVoiceHighBandRow(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems,
                               std::vector<std::string>& notes) {
  // Items with an empty voice name fall into one group. The map iterates in name order, so the
  // result does not depend on the order of the items.
  std::map<std::string, std::vector<std::size_t>> byVoice;
  for (std::size_t i : chosen(items, fullBandClean)) byVoice[items[i].voice].push_back(i);
  // The row's count is the number of talkers here, not of items.
  TableRow row{"energy above 8 kHz kept, the full-band voice that keeps least", byVoice.size(), Figure::keptShare, {}};
  std::string named;
  for (const SystemScores& system : systems) {
    std::optional<double> least;
    std::string who;
    for (const auto& [voice, indices] : byVoice) {
      const std::optional<double> kept = keptHighBand(items, system, indices);
      // A voice without a figure is passed over. The strict comparison leaves a tie with the voice
      // that comes first by name.
      if (kept && (!least || *kept < *least)) {
        least = kept;
        who = voice;
      }
    }
    row.values.push_back(least);
    // The input keeps all of every voice's band: naming one says nothing.
    if (least && system.name != "unprocessed") named += (named.empty() ? "" : "; ") + system.name + " " + who;
  }
  if (!named.empty()) notes.push_back("The full-band voice that keeps least of its high band: " + named + ".");
  return row;
}

// Mean of a residual figure over the items that have it (the same items for
// every system: whether an item has voiced frames, pauses or noise does not
// depend on the output).
using ResidualValue = std::function<std::optional<double>(const ResidualLevels&)>;

TableRow residualRow(const std::string& label, const std::vector<std::size_t>& indices,
                     const std::vector<SystemScores>& systems, const ResidualValue& value) {
  TableRow row{label, 0, Figure::decibels, {}};
  for (const SystemScores& system : systems) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i : indices) {
      // Tests whether a figure is present, not whether it is nonzero: a residual of exactly 0 dB
      // still enters the mean.
      if (const std::optional<double> v = value(system.items[i].residual)) {
        sum += *v;
        ++count;
      }
    }
    // Overwritten for each system, so the row shows the last one's count; this relies on the count
    // being the same for all of them.
    row.items = count;
    row.values.push_back(count ? std::optional<double>(sum / static_cast<double>(count)) : std::nullopt);
  }
  return row;
}

using ResidualSteps = std::vector<double> ResidualLevels::*;

// The RMS of the steps over the items (again the same steps for every system).
TableRow stepRow(const std::string& label, const std::vector<std::size_t>& indices,
                 const std::vector<SystemScores>& systems, ResidualSteps steps) {
  TableRow row{label, 0, Figure::decibels, {}};
  for (const SystemScores& system : systems) {
    double sumOfSquares = 0;
    std::size_t count = 0;
    for (std::size_t i : indices) {
      // Steps of all items go into one pool, so an item with many steps weighs more than one with
      // few.
      for (double step : system.items[i].residual.*steps) {
        // Squaring keeps rises and falls from cancelling: steps of +3 and -3 dB give 3, while
        // their plain mean would be 0.
        sumOfSquares += step * step;
        ++count;
      }
    }
    // Counts steps rather than items, unlike the residual rows.
    row.items = count;
    row.values.push_back(count ? std::optional<double>(std::sqrt(sumOfSquares / static_cast<double>(count)))
                               : std::nullopt);
  }
  return row;
}

// Divides total processing time by total audio, so long items weigh more: 60 s spent on 720 s of
// audio gives 0.083. A system without a time gets an empty cell, as does a table without audio.
TableRow realTimeRow(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  double audioSeconds = 0;
  for (const ItemFacts& item : items) audioSeconds += item.seconds;
  TableRow row{"real-time factor", items.size(), Figure::realTime, {}};
  for (const SystemScores& system : systems) {
    row.values.push_back(system.seconds && audioSeconds > 0 ? std::optional<double>(*system.seconds / audioSeconds)
                                                            : std::nullopt);
  }
  return row;
}

// The format keeps the sign and drops trailing zeros: 5 reads "+5", 0 reads "+0" and -2.5 reads
// "-2.5".
std::string snrLabel(double snrDb) {
  char text[48];
  std::snprintf(text, sizeof text, "at %+g dB input SNR", snrDb);
  return text;
}

}  // namespace

ItemScore scoreSignal(const std::vector<float>& signal, const std::vector<float>& clean) {
  // A short output counts as silence where it ends; a long one is cut.
  std::vector<float> aligned(signal);
  // siSdr takes a single length for both pointers, so the copy must have exactly as many samples
  // as the clean voice.
  aligned.resize(clean.size(), 0.0f);
  return {siSdr(aligned.data(), clean.data(), clean.size()),
          energyShareAbove(aligned.data(), aligned.size(), highBandHz), {}};
}

ItemScore scoreOutput(const std::vector<float>& output, const std::vector<float>& clean,
                      const std::vector<float>& input) {
  ItemScore score = scoreSignal(output, clean);
  // Fills the residual that scoreSignal leaves at its defaults. The joins are placed by the clean
  // voice's length, so they do not move with the length of an output.
  score.residual = residualLevels(output, clean, input, engineChunkJoins(static_cast<std::int64_t>(clean.size())));
  return score;
}

namespace {

// The mean improvement over the items `filter` takes, then by input SNR and by noise kind.
void addImprovementRows(EvaluationTable& table, const std::vector<ItemFacts>& items,
                        const std::vector<SystemScores>& systems, const ItemFilter& filter) {
  table.rows.push_back(meanRow("SI-SDR improvement (dB), all noisy inputs", items, systems, filter, improvement));
  // Sets give each value one row, in ascending order. Only values seen among the accepted items
  // enter, so none of these rows is empty.
  std::set<double> snrs;
  std::set<std::string> kinds;
  for (const ItemFacts& item : items) {
    if (!filter(item)) continue;
    snrs.insert(item.snrDb);
    kinds.insert(item.noiseKind);
  }
  for (double snr : snrs) {
    // Exact comparison of doubles works here because snr is itself a copy of an item's value. The
    // lambda may capture by reference since meanRow uses it only during the call.
    table.rows.push_back(meanRow(snrLabel(snr), items, systems,
                                 [&](const ItemFacts& item) { return filter(item) && item.snrDb == snr; },
                                 improvement));
  }
  for (const std::string& kind : kinds) {
    table.rows.push_back(meanRow("noise: " + kind, items, systems,
                                 [&](const ItemFacts& item) { return filter(item) && item.noiseKind == kind; },
                                 improvement));
  }
}

// Quotes the SNR of the first reverberant item for the whole row, so those items are expected to
// share one.
std::string reverberantLabel(const std::vector<ItemFacts>& items) {
  const auto found = std::find_if(items.begin(), items.end(), [](const ItemFacts& item) { return item.reverberant; });
  if (found == items.end()) return "reverberant, measured rooms";
  char label[96];
  std::snprintf(label, sizeof label, "reverberant, measured rooms, noise at %+g dB", found->snrDb);
  return label;
}

// A clean input already is the voice wanted, which leaves nothing to improve on; the row gives the
// output's own SI-SDR to show what processing costs.
TableRow cleanRow(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  return meanRow("SI-SDR on clean inputs (dB)", items, systems, [](const ItemFacts& item) { return item.clean; },
                 plainSiSdr);
}

}  // namespace

EvaluationTable summarize(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  EvaluationTable table;
  for (const SystemScores& system : systems) table.systems.push_back(system.name);
  // Reverberant items are not set apart here: any that is not clean counts as noisy.
  addImprovementRows(table, items, systems, [](const ItemFacts& item) { return !item.clean; });
  table.rows.push_back(cleanRow(items, systems));
  table.rows.push_back(keptHighBandRow(items, systems));
  table.rows.push_back(realTimeRow(items, systems));
  return table;
}

EvaluationTable summarizeRealVoices(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  EvaluationTable table;
  for (const SystemScores& system : systems) table.systems.push_back(system.name);
  // Reverberant items are kept out of the SNR, noise and residual rows, and get a row of their own
  // below.
  const auto noisy = [](const ItemFacts& item) { return !item.clean && !item.reverberant; };
  addImprovementRows(table, items, systems, noisy);
  table.rows.push_back(meanRow(reverberantLabel(items), items, systems,
                               [](const ItemFacts& item) { return item.reverberant; }, improvement));
  table.rows.push_back(cleanRow(items, systems));
  table.rows.push_back(keptHighBandRow(items, systems));
  // Also appends to table.notes the sentence that names the voices.
  table.rows.push_back(worstVoiceHighBandRow(items, systems, table.notes));
  // One selection serves the four residual rows, so that they describe the same items and can be
  // compared.
  const std::vector<std::size_t> noisyItems = chosen(items, noisy);
  table.rows.push_back(residualRow("residual under the voice, dB below the input's", noisyItems, systems,
                                   [](const ResidualLevels& r) { return r.underVoiceDb; }));
  table.rows.push_back(residualRow("residual in pauses, dB below the input's", noisyItems, systems,
                                   [](const ResidualLevels& r) { return r.inPausesDb; }));
  table.rows.push_back(stepRow("residual step in pauses across chunk joins, RMS (dB)", noisyItems, systems,
                               &ResidualLevels::joinStepsDb));
  table.rows.push_back(stepRow("the same in the middle of chunks, RMS (dB)", noisyItems, systems,
                               &ResidualLevels::midChunkStepsDb));
  table.rows.push_back(realTimeRow(items, systems));
  return table;
}
