// The window's settings between runs, and the slider's debounce.
#include <gtest/gtest.h>

#include <map>

#include "desktop/MixDebounce.h"
#include "desktop/SettingsStore.h"

namespace {

// Keeps the settings as raw text in a map. The map is public, so a test can plant text that
// saveSettings would not write. A missing key gives nullopt, which stays distinct from a key that
// holds an empty string.
class MemoryStore : public SettingsStore {
 public:
  std::optional<std::string> value(const std::string& key) const override {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void setValue(const std::string& key, const std::string& value) override { values[key] = value; }
  void remove(const std::string& key) override { values.erase(key); }
  std::map<std::string, std::string> values;
};

TEST(DesktopSettings, WhatIsSavedComesBack) {
  MemoryStore store;
  JobSettings settings;
  settings.mix = 0.35;
  settings.speed = 1.25;
  settings.exportKind = "audio";
  settings.outputDir = "/home/someone/Cleaned";
  saveSettings(store, settings);
  const JobSettings loaded = loadSettings(store);
  EXPECT_DOUBLE_EQ(loaded.mix, 0.35);
  EXPECT_DOUBLE_EQ(loaded.speed, 1.25);
  EXPECT_EQ(loaded.exportKind, "audio");
  EXPECT_EQ(loaded.outputDir, std::optional<std::string>("/home/someone/Cleaned"));

  // The second save goes into the store that still holds the folder. Skipping the unset field
  // would not be enough: the old path would come back on the next load.
  settings.outputDir.reset();
  saveSettings(store, settings);
  EXPECT_FALSE(loadSettings(store).outputDir);
}

TEST(DesktopSettings, UnreadableOrOutOfRangeValuesAreTheDefaults) {
  // In turn: nothing stored, numbers outside their range, text that is no usable number or is
  // empty, and the far side of each range.
  const std::vector<std::map<std::string, std::string>> cases{
      {},
      {{"job/mix", "1.5"}, {"job/speed", "0.01"}, {"job/export", "none"}},
      {{"job/mix", "0,5"}, {"job/speed", "nan"}, {"job/export", ""}, {"job/outputDir", ""}},
      {{"job/mix", "-0.1"}, {"job/speed", "1000"}, {"job/export", "video; rm"}},
  };
  const JobSettings defaults;
  for (const auto& values : cases) {
    MemoryStore store;
    store.values = values;
    const JobSettings loaded = loadSettings(store);
    EXPECT_DOUBLE_EQ(loaded.mix, defaults.mix);
    EXPECT_DOUBLE_EQ(loaded.speed, defaults.speed);
    EXPECT_EQ(loaded.exportKind, defaults.exportKind);
    EXPECT_FALSE(loaded.outputDir);
  }
}

// Unlike loading, which falls back to the default, this moves a number to the nearest bound: a
// speed of 0 becomes 0.1.
TEST(DesktopSettings, JobsTakeOnlyWhatTheEngineAccepts) {
  JobSettings wild;
  wild.mix = 7;
  wild.speed = 0;
  wild.exportKind = "none";
  wild.outputDir = "";
  const JobSettings tamed = withinRange(wild);
  EXPECT_DOUBLE_EQ(tamed.mix, 1.0);
  EXPECT_DOUBLE_EQ(tamed.speed, 0.1);
  EXPECT_EQ(tamed.exportKind, "video");
  EXPECT_FALSE(tamed.outputDir);
}

TEST(MixDebounce, OnlyTheValueTheSliderRestsOnIsBlended) {
  using namespace std::chrono_literals;
  MixDebounce debounce(400ms);
  const auto start = MixDebounce::Clock::now();
  EXPECT_FALSE(debounce.deadline());
  debounce.moved(0.9, start);
  debounce.moved(0.8, start + 100ms);
  debounce.moved(0.7, start + 300ms);
  // Each move restarts the wait, so the last one counts: 300 ms + 400 ms = 700 ms.
  EXPECT_EQ(debounce.deadline(), start + 700ms);
  EXPECT_FALSE(debounce.due(start + 650ms));
  EXPECT_EQ(debounce.due(start + 700ms), std::optional<double>(0.7));
  // The value is handed out once; taking it also clears the deadline.
  EXPECT_FALSE(debounce.due(start + 2s));
  EXPECT_FALSE(debounce.deadline());
}

}  // namespace
