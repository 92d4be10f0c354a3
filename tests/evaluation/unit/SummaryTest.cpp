/*
 * Checks how per-item scores turn into tables, Markdown text and a report. The helpers build item
 * facts and system scores by hand, so each expected figure can be worked out on paper. A system's
 * scores are matched to the items by position, so the two lists must keep the same order and
 * length. The tests pass them through the summary functions, look rows up by label, and then check
 * the text made from such tables. The last test scores real samples instead of made-up figures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluation/MarkdownTable.h"
#include "evaluation/Scoring.h"

namespace {

// The 2.0 is the item's length in seconds, which the real-time factor adds up. The braces give the
// unprocessed input's own score, the baseline that improvements are measured from.
ItemFacts noisy(double snrDb, const std::string& kind, double inputSiSdr) {
  return {false, snrDb, kind, false, 2.0, {inputSiSdr, 0.05, {}}, "", false};
}

// The 120 dB stands for an input that is already clean. Only with fullBand set does the item count
// in the row on energy above 8 kHz.
ItemFacts clean(bool fullBand, double highShare) {
  return {true, 0, "", fullBand, 2.0, {120, highShare, {}}, "", false};
}

// Three noisy items (two at -5 dB, white and hum; one at +20 dB, white) and two
// clean ones, one of them full band.
const std::vector<ItemFacts> items{noisy(-5, "white", -5), noisy(-5, "hum", -4), noisy(20, "white", 20),
                                   clean(true, 0.2), clean(false, 0.01)};

// Scores the input as if it were a system's output, so its improvement must be 0 dB and its kept
// share 1. It has no processing time, so its speed cell stays empty.
SystemScores unprocessed() {
  SystemScores scores{"unprocessed", {}, std::nullopt};
  for (const ItemFacts& item : items) scores.items.push_back(item.input);
  return scores;
}

ItemScore score(double siSdrDb, double highShare) { return {siSdrDb, highShare, {}}; }

// One score per entry of items, in the same order. The 5.0 is the processing time in seconds for
// all five items together.
const SystemScores denoiser{
    "denoiser", {score(-1, 0), score(-4, 0), score(21, 0), score(30, 0.1), score(25, 0)}, 5.0};

// Returns a reference into the table, so the table must outlive it. An unknown label throws, which
// fails the test with the label in the message.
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
  // Improvement is output minus input SI-SDR, averaged over the row's items: -1 - -5 = 4, -4 - -4
  // = 0 and 21 - 20 = 1 give 5/3. White takes the first and third, so 2.5. Clean inputs show the
  // plain mean, (30 + 25) / 2 = 27.5, and the full-band voice keeps 0.1 / 0.2 = 0.5.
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
  const EvaluationTable table = summarize({noisy(0, "pink", 3)}, {SystemScores{"denoiser", {score(4, 0)}, 1.0}});
  // The row is still in the table with a count of 0, and its value is empty rather than zero or a
  // division by zero.
  EXPECT_EQ(row(table, "SI-SDR on clean inputs (dB)").items, 0u);
  EXPECT_FALSE(row(table, "SI-SDR on clean inputs (dB)").values[0].has_value());
  EXPECT_FALSE(row(table, "energy above 8 kHz kept, full-band clean voices").values[0].has_value());
}

TEST(Summary, RealVoicesNameTheVoiceThatKeepsLeastOfItsHighBand) {
  const auto voice = [](const std::string& name, double highShare) {
    ItemFacts item = clean(true, highShare);
    item.voice = name;
    return item;
  };
  const auto reverberant = [](double inputSiSdr) {
    ItemFacts item = noisy(10, "babble", inputSiSdr);
    item.reverberant = true;
    return item;
  };
  const std::vector<ItemFacts> realItems{voice("anna", 0.2), voice("bob", 0.1), voice("bob", 0.1), noisy(0, "babble", 0),
                                         reverberant(2)};
  SystemScores input{"unprocessed", {}, std::nullopt};
  for (const ItemFacts& item : realItems) input.items.push_back(item.input);
  // Anna keeps 0.2 / 0.2 = 1 of her high band, bob (0.02 + 0.03) / (0.1 + 0.1) = 0.25, so bob is
  // the worst voice.
  const SystemScores muffler{"muffler", {score(30, 0.2), score(30, 0.02), score(30, 0.03), score(4, 0), score(5, 0)}, 1.0};
  const EvaluationTable table = summarizeRealVoices(realItems, {input, muffler});
  const TableRow& worst = row(table, "energy above 8 kHz kept, the full-band voice that keeps least");
  EXPECT_EQ(worst.items, 2u);  // voices
  EXPECT_NEAR(worst.values[1].value(), 0.25, 1e-12);
  // Shares are summed before dividing: 0.25 kept out of 0.4. The mean of the three separate ratios
  // would be 0.5 instead.
  EXPECT_NEAR(row(table, "energy above 8 kHz kept, full-band clean voices").values[1].value(), 0.25 / 0.4, 1e-12);
  EXPECT_EQ(table.notes, (std::vector<std::string>{
                             "The full-band voice that keeps least of its high band: muffler bob."}));
  // The reverberant item is scored on its own row, not among the noisy ones.
  EXPECT_EQ(row(table, "SI-SDR improvement (dB), all noisy inputs").items, 1u);
  EXPECT_NEAR(row(table, "SI-SDR improvement (dB), all noisy inputs").values[1].value(), 4, 1e-12);
  EXPECT_NEAR(row(table, "reverberant, measured rooms, noise at +10 dB").values[1].value(), 3, 1e-12);
}

TEST(Summary, MarkdownCellsBySortOfFigure) {
  const std::string text = markdownTable(summarize(items, {unprocessed(), denoiser}));
  // The kept share is also given in decibels, 10 log10(0.5) = -3.0. A missing figure prints as a
  // dash.
  for (const char* line : {"| measure | items | unprocessed | denoiser |\n",
                           "| --- | ---: | ---: | ---: |\n",
                           "| SI-SDR improvement (dB), all noisy inputs | 3 | +0.00 | +1.67 |\n",
                           "| at -5 dB input SNR | 2 | +0.00 | +2.00 |\n",
                           "| energy above 8 kHz kept, full-band clean voices | 1 | 1.00 (+0.0 dB) | 0.50 (-3.0 dB) |\n",
                           "| real-time factor | 5 | – | 0.500 |\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

TEST(Summary, TheReportHeadlinesTheFirstTablesFirstRow) {
  EvaluationReport report;
  report.sections.push_back({"Real voices", "Real talkers.", summarize(items, {unprocessed(), denoiser}), 5, 10});
  report.sections.push_back({"All voices", "Every talker.", summarize(items, {unprocessed(), denoiser}), 5, 10});
  report.notes.push_back("RNNoise skipped: no node.");
  const std::string text = markdownReport(report, "The corpus in c.");
  // The headline leaves out the unprocessed column, whose improvement is zero by definition. The
  // section's 10 seconds are shown as minutes: 10 / 60 rounds to 0.2.
  const std::string expectedStart =
      "# Evaluation\n\nThe corpus in c.\n\n"
      "**Real voices, SI-SDR improvement (dB), all noisy inputs:** denoiser +1.67.\n\n"
      "## Real voices\n\n5 items, 0.2 minutes of audio. Real talkers.\n\n| measure |";
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart) << text;
  EXPECT_LT(text.find("## Real voices"), text.find("## All voices"));
  EXPECT_NE(text.find("\nRNNoise skipped: no node.\n"), std::string::npos);
}

TEST(Summary, ScoreOfAShortOutputCountsItsMissingEndAsSilence) {
  std::vector<float> voice(4800);
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = (i % 48 < 24) ? 0.5f : -0.5f;
  const ItemScore whole = scoreSignal(voice, voice);
  // If the voice were cut to the output's 2400 samples, this would score as perfect. With silence
  // for the rest, the best scaling of the voice is 0.5, which leaves as much error as signal: 0
  // dB.
  const ItemScore half = scoreSignal(std::vector<float>(voice.begin(), voice.begin() + 2400), voice);
  EXPECT_GT(whole.siSdrDb, 100);
  EXPECT_NEAR(half.siSdrDb, 0, 0.1);  // half the energy found, half missing
}

}  // namespace
