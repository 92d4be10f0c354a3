#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluation/MarkdownTable.h"
#include "evaluation/Scoring.h"

namespace {

ItemFacts noisy(double snrDb, const std::string& kind, double inputSiSdr) {
  return {false, snrDb, kind, false, 2.0, {inputSiSdr, 0.05}};
}

ItemFacts clean(bool fullBand, double highShare) { return {true, 0, "", fullBand, 2.0, {120, highShare}}; }

// Three noisy items (two at -5 dB, white and hum; one at +20 dB, white) and two
// clean ones, one of them full band.
const std::vector<ItemFacts> items{noisy(-5, "white", -5), noisy(-5, "hum", -4), noisy(20, "white", 20),
                                   clean(true, 0.2), clean(false, 0.01)};

SystemScores unprocessed() {
  SystemScores scores{"unprocessed", {}, std::nullopt};
  for (const ItemFacts& item : items) scores.items.push_back(item.input);
  return scores;
}

const SystemScores denoiser{"denoiser", {{-1, 0}, {-4, 0}, {21, 0}, {30, 0.1}, {25, 0}}, 5.0};

const TableRow& row(const EvaluationTable& table, const std::string& label) {
  for (const TableRow& candidate : table.rows) {
    if (candidate.label == label) return candidate;
  }
  throw std::runtime_error("no row " + label);
}

TEST(Summary, MeansByConditionSharesAndSpeed) {
  const EvaluationTable table = summarize(items, {unprocessed(), denoiser});
  ASSERT_EQ(table.systems, (std::vector<std::string>{"unprocessed", "denoiser"}));
  struct Expected {
    const char* label;
    std::size_t items;
    double unprocessed, denoiser;
  };
  for (const Expected& e : {Expected{"SI-SDR improvement (dB), all noisy inputs", 3, 0, 5.0 / 3},
                            Expected{"at -5 dB input SNR", 2, 0, 2},
                            Expected{"at +20 dB input SNR", 1, 0, 1},
                            Expected{"noise: hum", 1, 0, 0},
                            Expected{"noise: white", 2, 0, 2.5},
                            Expected{"SI-SDR on clean inputs (dB)", 2, 120, 27.5},
                            Expected{"energy above 8 kHz kept, full-band clean voices", 1, 1, 0.5}}) {
    const TableRow& r = row(table, e.label);
    EXPECT_EQ(r.items, e.items) << e.label;
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_NEAR(r.values[0].value(), e.unprocessed, 1e-12) << e.label;
    EXPECT_NEAR(r.values[1].value(), e.denoiser, 1e-12) << e.label;
  }
  const TableRow& speed = row(table, "real-time factor");
  EXPECT_FALSE(speed.values[0].has_value());
  EXPECT_DOUBLE_EQ(speed.values[1].value(), 0.5);  // 5 s for 10 s of audio
}

TEST(Summary, RowsWithoutItemsHaveNoValues) {
  const EvaluationTable table = summarize({noisy(0, "pink", 3)}, {SystemScores{"denoiser", {{4, 0}}, 1.0}});
  EXPECT_EQ(row(table, "SI-SDR on clean inputs (dB)").items, 0u);
  EXPECT_FALSE(row(table, "SI-SDR on clean inputs (dB)").values[0].has_value());
  EXPECT_FALSE(row(table, "energy above 8 kHz kept, full-band clean voices").values[0].has_value());
}

TEST(Summary, MarkdownCellsBySortOfFigure) {
  const std::string text = markdownTable(summarize(items, {unprocessed(), denoiser}));
  for (const char* line : {"| measure | items | unprocessed | denoiser |\n",
                           "| --- | ---: | ---: | ---: |\n",
                           "| SI-SDR improvement (dB), all noisy inputs | 3 | +0.00 | +1.67 |\n",
                           "| at -5 dB input SNR | 2 | +0.00 | +2.00 |\n",
                           "| energy above 8 kHz kept, full-band clean voices | 1 | 1.00 (+0.0 dB) | 0.50 (-3.0 dB) |\n",
                           "| real-time factor | 5 | – | 0.500 |\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

TEST(Summary, ScoreOfAShortOutputCountsItsMissingEndAsSilence) {
  std::vector<float> voice(4800);
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = (i % 48 < 24) ? 0.5f : -0.5f;
  const ItemScore whole = scoreSignal(voice, voice);
  const ItemScore half = scoreSignal(std::vector<float>(voice.begin(), voice.begin() + 2400), voice);
  EXPECT_GT(whole.siSdrDb, 100);
  EXPECT_NEAR(half.siSdrDb, 0, 0.1);  // half the energy found, half missing
}

}  // namespace
