/*
 * Saves job settings as text by key and loads them back over the defaults. Each value is checked
 * on its own, so one bad entry does not cost the others.
 */
#include "desktop/SettingsStore.h"

#include <charconv>

#include "engine/protocol/EngineCommandLine.h"

namespace {

const char* const mixKey = "job/mix";
const char* const speedKey = "job/speed";
const char* const exportKey = "job/export";
const char* const outputDirKey = "job/outputDir";

// Numbers in the "C" form whatever the locale, as the engine reads them.
std::optional<double> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "0.5x" and "0,5" are both refused, not read as 0.5 and 0.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// to_chars writes the shortest text that reads back as the same double, which fits well within 32
// characters.
std::string numberText(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

JobSettings loadSettings(const SettingsStore& store) {
  JobSettings settings;
  // Written as a negated range test so that NaN, which from_chars accepts as text, counts as out
  // of range.
  const auto outOfRange = [](double value, double low, double high) { return !(value >= low && value <= high); };
  if (const auto mix = number(store.value(mixKey)); mix && !outOfRange(*mix, minimumMix, maximumMix)) settings.mix = *mix;
  if (const auto speed = number(store.value(speedKey)); speed && !outOfRange(*speed, minimumSpeed, maximumSpeed)) {
    settings.speed = *speed;
  }
  // Any other text, or none, leaves the default, video.
  if (store.value(exportKey) == std::optional<std::string>(exportWord::audio)) settings.exportKind = exportWord::audio;
  if (const auto folder = store.value(outputDirKey); folder && !folder->empty()) settings.outputDir = folder;
  return settings;
}

void saveSettings(SettingsStore& store, const JobSettings& settings) {
  store.setValue(mixKey, numberText(settings.mix));
  store.setValue(speedKey, numberText(settings.speed));
  store.setValue(exportKey, settings.exportKind);
  if (settings.outputDir) {
    store.setValue(outputDirKey, *settings.outputDir);
  } else {
    // Without this, a folder saved earlier would come back at the next load.
    store.remove(outputDirKey);
  }
}
