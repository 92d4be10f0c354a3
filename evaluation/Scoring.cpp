#include "evaluation/Scoring.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "corpus/Measures.h"

namespace {

using ItemFilter = std::function<bool(const ItemFacts&)>;
using ItemValue = std::function<double(const ItemFacts&, const ItemScore&)>;

double improvement(const ItemFacts& item, const ItemScore& score) { return score.siSdrDb - item.input.siSdrDb; }
double plainSiSdr(const ItemFacts&, const ItemScore& score) { return score.siSdrDb; }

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
TableRow keptHighBandRow(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  const std::vector<std::size_t> indices =
      chosen(items, [](const ItemFacts& item) { return item.clean && item.fullBandVoice; });
  TableRow row{"energy above 8 kHz kept, full-band clean voices", indices.size(), Figure::keptShare, {}};
  double inputShare = 0;
  for (std::size_t i : indices) inputShare += items[i].input.highShare;
  for (const SystemScores& system : systems) {
    double outputShare = 0;
    for (std::size_t i : indices) outputShare += system.items[i].highShare;
    row.values.push_back(inputShare > 0 ? std::optional<double>(outputShare / inputShare) : std::nullopt);
  }
  return row;
}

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

std::string snrLabel(double snrDb) {
  char text[48];
  std::snprintf(text, sizeof text, "at %+g dB input SNR", snrDb);
  return text;
}

}  // namespace

ItemScore scoreSignal(const std::vector<float>& signal, const std::vector<float>& clean) {
  // A short output counts as silence where it ends; a long one is cut.
  std::vector<float> aligned(signal);
  aligned.resize(clean.size(), 0.0f);
  return {siSdr(aligned.data(), clean.data(), clean.size()),
          energyShareAbove(aligned.data(), aligned.size(), highBandHz)};
}

EvaluationTable summarize(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  EvaluationTable table;
  for (const SystemScores& system : systems) table.systems.push_back(system.name);
  const auto noisy = [](const ItemFacts& item) { return !item.clean; };
  table.rows.push_back(meanRow("SI-SDR improvement (dB), all noisy inputs", items, systems, noisy, improvement));
  std::set<double> snrs;
  std::set<std::string> kinds;
  for (const ItemFacts& item : items) {
    if (item.clean) continue;
    snrs.insert(item.snrDb);
    kinds.insert(item.noiseKind);
  }
  for (double snr : snrs) {
    table.rows.push_back(meanRow(snrLabel(snr), items, systems,
                                 [snr](const ItemFacts& item) { return !item.clean && item.snrDb == snr; },
                                 improvement));
  }
  for (const std::string& kind : kinds) {
    table.rows.push_back(meanRow("noise: " + kind, items, systems,
                                 [kind](const ItemFacts& item) { return !item.clean && item.noiseKind == kind; },
                                 improvement));
  }
  table.rows.push_back(meanRow("SI-SDR on clean inputs (dB)", items, systems,
                               [](const ItemFacts& item) { return item.clean; }, plainSiSdr));
  table.rows.push_back(keptHighBandRow(items, systems));
  table.rows.push_back(realTimeRow(items, systems));
  return table;
}
