/*
 * Draws the table's items on demand. The constructor prepares one sampler per condition, and
 * item() picks among them by index and draws with a fixed seed, so items can be asked for in any
 * order.
 */
#include "evaluation/ValidationTable.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "corpus/AudioClip.h"

namespace {

// Fixed for good: changing it changes every figure of the table.
constexpr uint64_t tableSeed = 0x5157'4C4B'2025'0001ull;

SamplerSettings conditionSettings(int condition, const TableSettings& table) {
  SamplerSettings settings;
  settings.cropSamples = std::llround(table.itemSeconds * corpusSampleRate);
  const bool clean = condition == tableConditions - 1;
  // Equal bounds pin the SNR. The clean condition, index 5, must not reach tableSnrsDb, which has
  // only five entries.
  settings.snrMinDb = settings.snrMaxDb = clean ? 0 : tableSnrsDb[condition];
  settings.levelMinDb = tableLevelMinDb;
  settings.levelMaxDb = tableLevelMaxDb;
  settings.cleanOnlyShare = clean ? 1 : 0;
  settings.bandLimitShare = 0;  // each voice keeps its own band
  settings.babbleShare = 0.1;   // other validation voices as one more kind of noise
  return settings;
}

bool silent(const std::vector<float>& signal) { return meanPower(signal) <= 0; }

}  // namespace

ValidationTable::ValidationTable(const std::string& corpusDir, const TableSettings& settings)
    : settings_(settings) {
  for (int condition = 0; condition < tableConditions; ++condition) {
    samplers_.emplace_back(corpusDir, "valid", conditionSettings(condition, settings));
  }
}

EvaluationItem ValidationTable::item(std::size_t index) const {
  // Conditions take turns: index 7 gives condition 1, at 0 dB, and index 11 gives condition 5,
  // clean.
  const std::size_t condition = index % tableConditions;
  MixtureItem drawn = samplers_[condition].draw(tableSeed, index);
  // Each retry shifts the seed by its own number, which keeps the result repeatable. After eight
  // retries a crop that is still silent is kept.
  for (uint64_t redraw = 1; redraw <= silentCropRedraws && silent(drawn.mixture.clean); ++redraw) {
    drawn = samplers_[condition].draw(tableSeed + redraw, index);
  }
  char id[32];
  std::snprintf(id, sizeof id, "item-%04zu", index);
  EvaluationItem item;
  item.id = id;
  item.clean = drawn.params.cleanOnly;
  item.snrDb = drawn.params.snrDb;
  item.noiseKind = drawn.noiseKind;
  item.fullBandVoice = drawn.speechBandwidthHz >= fullBandVoiceHz;
  item.speechPath = drawn.speechPath;
  item.noisePath = drawn.noisePath;
  item.mixture = std::move(drawn.mixture);
  return item;
}
