#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "corpus/unit/TinyCorpus.h"
#include "evaluation/ResidualNoise.h"

namespace {

constexpr std::size_t second = 48000;
constexpr std::size_t itemSamples = 3 * second;

struct Joins {
  const char* name;
  std::int64_t samples;
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
};

TEST(EngineChunkJoins, LieWhereTheEnginesChunksOverlap) {
  for (const Joins& c : {Joins{"one chunk", 60000, {}},
                         Joins{"two chunks", 105000, {{45000, 60000}}},
                         Joins{"the last chunk ends at the end", 105001, {{45000, 60000}, {45001, 105000}}},
                         Joins{"three seconds", 144000, {{45000, 60000}, {84000, 105000}}}}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    for (const ChunkJoin& join : engineChunkJoins(c.samples)) found.emplace_back(join.begin, join.end);
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

// A voice in two bursts and white noise over all of it. The bursts (0.34 to
// 0.6 s and 2.46 to 2.72 s) keep clear of the windows around the two chunk
// joins (0.94 to 1.25 s and 1.75 to 2.19 s) and of those around the middles
// of the first and last chunks' stretches.
struct Item {
  std::vector<float> clean, input;
};

bool inBurst(std::size_t i) { return (i >= 16320 && i < 28800) || (i >= 118080 && i < 130560); }

Item voiceInNoise() {
  Item item;
  item.clean = tinycorpus::sine(itemSamples, 220, 0.3);
  for (std::size_t i = 0; i < itemSamples; ++i)
    if (!inBurst(i)) item.clean[i] = 0;
  const std::vector<float> noise = tinycorpus::whiteNoise(itemSamples, 5, 0.05);
  item.input = item.clean;
  for (std::size_t i = 0; i < itemSamples; ++i) item.input[i] += noise[i];
  return item;
}

std::vector<float> shaped(const std::vector<float>& signal, const std::function<double(std::size_t)>& gain) {
  std::vector<float> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) out[i] = static_cast<float>(signal[i] * gain(i));
  return out;
}

TEST(ResidualLevels, AConstantGainTakesNoNoiseAwayAndStepsNowhere) {
  const Item item = voiceInNoise();
  for (double gain : {1.0, 0.5, 0.3, 2.0}) {
    const std::vector<float> output = shaped(item.input, [gain](std::size_t) { return gain; });
    const ResidualLevels levels = residualLevels(output, item.clean, item.input, engineChunkJoins(itemSamples));
    EXPECT_NEAR(levels.underVoiceDb.value(), 0, 1e-6) << gain;
    EXPECT_NEAR(levels.inPausesDb.value(), 0, 1e-6) << gain;
    ASSERT_EQ(levels.joinStepsDb.size(), 2u) << gain;
    ASSERT_EQ(levels.midChunkStepsDb.size(), 2u) << gain;
    for (double step : levels.joinStepsDb) EXPECT_NEAR(step, 0, 1e-6) << gain;
    for (double step : levels.midChunkStepsDb) EXPECT_NEAR(step, 0, 1e-6) << gain;
  }
}

// Expected figures; none where the shaping makes the figure something else
// (a gain that changes over the item leaves part of the voice in the residual).
struct Shaping {
  const char* name;
  std::function<std::vector<float>(const Item&)> output;
  std::optional<double> underVoiceDb, inPausesDb;
  double firstJoinStepDb;
};

TEST(ResidualLevels, TellNoiseUnderTheVoiceFromNoiseInPausesAndStepsAtJoins) {
  const auto voiced = [](const Item&, std::size_t i) { return inBurst(i); };
  // The first join's cross-fade is samples 45000 to 60000.
  const auto afterFirstJoin = [](std::size_t i) { return i >= 52500; };
  for (const Shaping& c : {
           Shaping{"the clean voice alone", [](const Item& item) { return item.clean; }, 60, 60, 0},
           Shaping{"a gate: 20 dB down where the voice is silent",
                   [&](const Item& item) {
                     return shaped(item.input, [&](std::size_t i) { return voiced(item, i) ? 1.0 : 0.1; });
                   },
                   0, 20, 0},
           Shaping{"6 dB down from the middle of the first join on",
                   [&](const Item& item) {
                     return shaped(item.input, [&](std::size_t i) { return afterFirstJoin(i) ? 0.5 : 1.0; });
                   },
                   std::nullopt, std::nullopt, 20 * std::log10(2.0)},
       }) {
    const Item item = voiceInNoise();
    const ResidualLevels levels = residualLevels(c.output(item), item.clean, item.input, engineChunkJoins(itemSamples));
    if (c.underVoiceDb) {
      EXPECT_NEAR(levels.underVoiceDb.value(), *c.underVoiceDb, 0.05) << c.name;
    }
    if (c.inPausesDb) {
      EXPECT_NEAR(levels.inPausesDb.value(), *c.inPausesDb, 0.05) << c.name;
    }
    ASSERT_EQ(levels.joinStepsDb.size(), 2u) << c.name;
    EXPECT_NEAR(levels.joinStepsDb[0], c.firstJoinStepDb, 0.05) << c.name;
    EXPECT_NEAR(levels.joinStepsDb[1], 0, 0.05) << c.name;
    // Within the first and the last chunk's stretches the gain holds.
    ASSERT_EQ(levels.midChunkStepsDb.size(), 2u) << c.name;
    for (double step : levels.midChunkStepsDb) EXPECT_NEAR(step, 0, 0.05) << c.name;
  }
}

TEST(ResidualLevels, AStepUnderTheVoiceIsNotCounted) {
  // The voice fills the windows around the first join: no pause there to judge.
  Item item = voiceInNoise();
  for (std::size_t i = 30000; i < 75000; ++i) {
    item.clean[i] = static_cast<float>(0.3 * std::sin(0.03 * static_cast<double>(i)));
    item.input[i] += item.clean[i];
  }
  const ResidualLevels levels = residualLevels(item.input, item.clean, item.input, engineChunkJoins(itemSamples));
  EXPECT_EQ(levels.joinStepsDb.size(), 1u);
}

TEST(ResidualLevels, AStepWhereTheInputHasAlmostNoNoiseIsNotCounted) {
  // The noise stops around the first join: 60 dB down, too faint to judge a level by.
  Item item = voiceInNoise();
  for (std::size_t i = 30000; i < 75000; ++i) item.input[i] = item.clean[i] + (item.input[i] - item.clean[i]) * 1e-3f;
  const ResidualLevels levels = residualLevels(item.input, item.clean, item.input, engineChunkJoins(itemSamples));
  EXPECT_EQ(levels.joinStepsDb.size(), 1u);
}

TEST(ResidualLevels, AShortOutputIsSilentWhereItEnds) {
  const Item item = voiceInNoise();
  std::vector<float> output = item.input;
  output.resize(2 * second);  // the last burst of the voice and the noise around it missing
  const ResidualLevels levels = residualLevels(output, item.clean, item.input, engineChunkJoins(itemSamples));
  EXPECT_NEAR(levels.joinStepsDb.at(0), 0, 1e-6);
  EXPECT_GT(levels.joinStepsDb.at(1), 50);  // nothing left after the second join
}

TEST(ResidualLevels, ACleanInputHasNoResidualToTell) {
  const Item item = voiceInNoise();
  const ResidualLevels levels = residualLevels(item.clean, item.clean, item.clean, engineChunkJoins(itemSamples));
  EXPECT_FALSE(levels.underVoiceDb.has_value());
  EXPECT_FALSE(levels.inPausesDb.has_value());
  EXPECT_TRUE(levels.joinStepsDb.empty());
  EXPECT_THROW(residualLevels(item.input, item.clean, std::vector<float>(10), {}), std::invalid_argument);
}

}  // namespace
