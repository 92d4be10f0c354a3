/*
 * Checks the resampler, the colour filters and the clipper by pushing synthetic signals through
 * them and measuring what comes out. Sines go through resample or applyColour, and amplitudeAt
 * reads back the level at one frequency, so a filter's measured effect can be held against the
 * gain that colourGainDb predicts. The drawing functions run many times from fixed seeds and are
 * judged on predicted gains alone, without filtering audio. Signals are made at 48 kHz, the rate
 * built into both sine and amplitudeAt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/Mixing.h"
#include "corpus/Perturbation.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;

struct SpeedCase {
  const char* name;
  double factor;
};

class ResampleTest : public testing::TestWithParam<SpeedCase> {};

TEST_P(ResampleTest, LengthPitchLevelAndTimingFollowTheFactor) {
  const double factor = GetParam().factor;
  const std::size_t count = second;
  const std::size_t inputLength = resampleInputLength(factor, count);
  // A tone, and a click that sits `clickAt` samples into the crop proper.
  const std::size_t clickAt = 9000;
  std::vector<float> tone = tinycorpus::sine(inputLength, 1000, 0.3);
  const std::vector<float> pitched = resample(tone, factor, count);
  ASSERT_EQ(pitched.size(), count);
  EXPECT_NEAR(tinycorpus::amplitudeAt(pitched, 1000 * factor), 0.3, 0.003);
  // At factor 1 the tone stays at 1000 Hz, so the bound is loosened to 1, which a 0.3 tone passes.
  // Otherwise at most a hundredth of the tone may remain at its old pitch.
  EXPECT_LT(tinycorpus::amplitudeAt(pitched, 1000), factor == 1 ? 1 : 0.003);
  EXPECT_NEAR(rmsDb(pitched), rmsDb(tone), 0.1);

  std::vector<float> click(inputLength, 0.0f);
  // The crop proper starts resamplePad samples in, so the pad drops out of the expected place: at
  // factor 1.1 the click lands near 9000 / 1.1 = 8182, at 0.9 on 10000.
  click[resamplePad + clickAt] = 1;
  const std::vector<float> moved = resample(click, factor, count);
  const auto peak = std::max_element(moved.begin(), moved.end()) - moved.begin();
  EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(clickAt) / factor, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ResampleTest,
                         testing::Values(SpeedCase{"slower", 0.9}, SpeedCase{"same", 1.0}, SpeedCase{"faster", 1.1},
                                         SpeedCase{"muchFaster", 1.37}),
                         [](const testing::TestParamInfo<SpeedCase>& param) { return std::string(param.param.name); });

TEST(ResampleTest, WhatAFasterVoiceWouldLiftPastTheTopIsFilteredNotFoldedBack) {
  // 23 kHz sped up by 1.1 would lie at 25.3 kHz and fold back to 22.7 kHz.
  const double factor = 1.1;
  const std::vector<float> high = tinycorpus::sine(resampleInputLength(factor, second), 23000, 0.3);
  const std::vector<float> out = resample(high, factor, second);
  EXPECT_LT(tinycorpus::amplitudeAt(out, 48000 - 23000 * factor), 0.3 * 0.01);
  EXPECT_THROW(resample(high, 3, second), std::invalid_argument);
}

struct ColourCase {
  const char* name;
  ColourFilter colour;
  double belowHz, belowMaxDb;  // the low cut takes at least this much away here
};

class ColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, TonesComeThroughWithTheFiltersGain) {
  const ColourCase& c = GetParam();
  for (double hz : {c.belowHz, 300.0, 1000.0, 3000.0, 9000.0}) {
    SCOPED_TRACE(hz);
    const std::vector<float> tone = tinycorpus::sine(second, hz, 0.2);
    // The tone goes in at 0.2, so an output of 0.1 reads as about -6 dB.
    const double measured = 20 * std::log10(tinycorpus::amplitudeAt(applyColour(tone, c.colour), hz) / 0.2);
    EXPECT_NEAR(measured, colourGainDb(c.colour, hz), 0.2);
  }
  EXPECT_LT(colourGainDb(c.colour, c.belowHz), c.belowMaxDb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourTest,
    testing::Values(ColourCase{"laptop", {{highPass(200, 0.7), peaking(2500, 8, 3), highShelf(6000, -6)}}, 50, -20},
                    ColourCase{"studio", {{highPass(40, 0.7), peaking(800, -5, 1)}}, 10, -20},
                    ColourCase{"headset", {{highPass(150, 0.5), peaking(1000, 6, 5), highShelf(3000, 4)}}, 40, -18}),
    [](const testing::TestParamInfo<ColourCase>& param) { return std::string(param.param.name); });

TEST(ColourTest, DrawnMicrophonesCutTheLowsAndStayNearTheVoicesLevel) {
  Random random(12);
  for (int i = 0; i < 100; ++i) {
    // One generator runs through the whole loop, so the draws differ from pass to pass, yet the
    // fixed seed repeats them on the next run.
    const ColourFilter colour = drawMicrophoneColour(random);
    EXPECT_LT(colourGainDb(colour, 20), -9);
    for (double hz : {500.0, 1500.0, 4000.0}) {
      EXPECT_GT(colourGainDb(colour, hz), -30);
      EXPECT_LT(colourGainDb(colour, hz), 30);
    }
  }
}

TEST(ColourTest, LowShelvesLiftOrCutTheLowsAlone) {
  for (double gainDb : {12.0, -12.0}) {
    SCOPED_TRACE(gainDb);
    const ColourFilter shelf{{lowShelf(300, gainDb)}};
    EXPECT_NEAR(colourGainDb(shelf, 20), gainDb, 0.3);
    EXPECT_NEAR(colourGainDb(shelf, 10000), 0, 0.05);
    const std::vector<float> tone = tinycorpus::sine(second, 40, 0.2);
    // 40 Hz lies nearer the 300 Hz corner than the 20 Hz checked above, hence the wider margin.
    EXPECT_NEAR(20 * std::log10(tinycorpus::amplitudeAt(applyColour(tone, shelf), 40) / 0.2), gainDb, 0.5);
  }
}

TEST(ColourTest, DrawnNoiseColoursTiltTheLowsAndHighsEitherWay) {
  Random random(5);
  int lowsUp = 0, lowsDown = 0, highsUp = 0, highsDown = 0;
  for (int i = 0; i < 200; ++i) {
    const ColourFilter colour = drawNoiseColour(random);
    const double lows = colourGainDb(colour, 30), highs = colourGainDb(colour, 16000);
    // Two shelves of at most 15 dB and one bump of at most 10 dB.
    for (double db : {lows, highs, colourGainDb(colour, 1000)}) EXPECT_LT(std::abs(db), 40);
    // Each comparison adds 0 or 1. A draw with lows at +8 dB and highs at -7 dB counts in both
    // lowsUp and highsDown; one within 6 dB of flat counts in none.
    lowsUp += lows > 6, lowsDown += lows < -6, highsUp += highs > 6, highsDown += highs < -6;
  }
  for (int count : {lowsUp, lowsDown, highsUp, highsDown}) EXPECT_GT(count, 30);
}

TEST(ClipTest, PeaksAreCutAtTheLevelAndTheRestIsLeft) {
  std::vector<float> signal = tinycorpus::sine(4800, 440, 0.5);
  // clipAt works in place, so the input is copied first to compare against.
  const std::vector<float> before = signal;
  clipAt(signal, 0.3);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    // The limit is written as 0.3f because the samples are floats: the double 0.3 is a slightly
    // different number and the exact comparisons would miss.
    if (std::abs(before[i]) <= 0.3f) ASSERT_EQ(signal[i], before[i]);
    else ASSERT_EQ(signal[i], before[i] > 0 ? 0.3f : -0.3f);
  }
}

}  // namespace
