#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/Mixing.h"
#include "corpus/unit/TinyCorpus.h"
#include "evaluation/OtherGenerators.h"
#include "evaluation/RealVoiceTable.h"
#include "evaluation/Scoring.h"
#include "support/TestSupport.h"

namespace {

// Samples in one second, so an item of 1.5 s has 72000.
constexpr std::size_t second = 48000;
// Everything the table may draw lies below this; everything it must not
// (synthesised voices, synthetic noise, babble files of the corpus, training
// files) has its energy above it.
constexpr double forbiddenAboveHz = 2000;

// A forbidden file in a babble of six makes a sixth of its energy.
double highShare(const std::vector<float>& signal) {
  // The tests allow a share of 0.01, far below the sixth (about 0.17) that one forbidden voice
  // would bring to a babble.
  return energyShareAbove(signal.data(), signal.size(), forbiddenAboveHz);
}

// A direct sound at sample 120 (2.5 ms), then echoes every 397 samples from sample 600 on. They
// start near 0.26 and fall by a factor of e every 4000 samples, about 83 ms. Nothing is random, so
// the room is the same in every run.
std::vector<float> roomResponse() {
  std::vector<float> impulse(second / 2, 0.0f);
  impulse[120] = 0.9f;
  for (std::size_t i = 600; i < impulse.size(); i += 397) impulse[i] = static_cast<float>(0.3 * std::exp(-static_cast<double>(i) / 4000));
  return impulse;
}

// Three real validation talkers (one full band), a synthesised validation
// voice, a real training voice; recorded, synthetic (white, pink, hum) and
// babble noises of both splits; one measured room.
class RealVoiceTableTest : public testing::Test {
 protected:
  // Keep new rows in line with the 2 kHz limit: sources the recorded table may use lie between 90
  // and 520 Hz, the others between 4 and 9 kHz. A forbidden row with a low tone would slip through
  // the spectral checks.
  void SetUp() override {
    using tinycorpus::Row;
    using tinycorpus::sine;
    // Half a second, shorter than any item drawn from this corpus, so the table has to either
    // leave silence around it or repeat it. The coloured-noise test tells the two apart.
    std::vector<float> shortWord = sine(second / 2, 330);
    tinycorpus::write(dir.path(), {
        Row{"anna.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, sine(3 * second, 220), "valid"},
        Row{"bob.flac", "speech", "ktuberling-data", "en", "bob", "-", 11025, shortWord, "valid"},
        Row{"cyril-1.flac", "speech", "fillets-ng-data-cs", "cs", "cyril", "-", 11025, sine(4 * second, 440), "valid"},
        Row{"cyril-2.flac", "speech", "fillets-ng-data-cs", "cs", "cyril", "-", 11025, sine(2 * second, 520), "valid"},
        Row{"espeak.flac", "speech", "espeak-ng", "en", "en", "-", 11025, sine(3 * second, 5000), "valid"},
        Row{"dora.flac", "speech", "klettres-data", "de", "dora", "-", 20000, sine(3 * second, 6000), "train"},
        Row{"effects.flac", "noise", "game-effects", "-", "pack", "effects", 24000, sine(2 * second, 90), "valid"},
        Row{"ambience.flac", "noise", "game-ambience", "-", "farm", "ambience", 24000, sine(5 * second, 150), "valid"},
        Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, sine(3 * second, 7000), "valid"},
        Row{"pink.flac", "noise", "synthetic", "-", "pink-1", "pink", 24000, sine(3 * second, 7500), "valid"},
        Row{"hum.flac", "noise", "synthetic", "-", "hum-1", "hum", 24000, sine(3 * second, 6500), "valid"},
        Row{"pink-train.flac", "noise", "synthetic", "-", "pink-2", "pink", 24000, sine(3 * second, 9000), "train"},
        Row{"babble.flac", "noise", "babble", "-", "babble-valid", "babble", 24000, sine(3 * second, 4000), "valid"},
        Row{"train-fx.flac", "noise", "game-effects", "-", "other", "effects", 24000, sine(3 * second, 8000), "train"},
        Row{"hall.flac", "room", "guitarix-common", "-", "greathall", "-", 24000, roomResponse(), "valid"},
    });
  }

  // 70 items make ten rounds of the seven conditions, which the counts expected below rely on.
  static TableSettings settings() { return {70, 1.5}; }

  testsupport::TempDir dir;
};

TEST_F(RealVoiceTableTest, DrawsRealValidationVoicesWithRecordedAndStationaryNoisesOnly) {
  const RealVoiceTable table(dir.path(), settings());
  ASSERT_EQ(table.conditions(), 7u);
  std::set<std::string> voices, kinds, noises;
  std::map<std::size_t, std::set<std::string>> kindsByCondition;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i);
    voices.insert(item.voice);
    ASSERT_EQ(item.mixture.noisy.size(), 3 * second / 2) << item.id;
    EXPECT_GT(meanPower(item.mixture.clean), 0) << item.id;
    EXPECT_LT(highShare(item.mixture.clean), 1e-2) << item.id;
    const bool stationary = item.noiseKind == "pink" || item.noiseKind == "hum";  // their tones lie high
    if (!item.clean && !item.reverberant && !stationary) {
      // Babble included: it is made of the real talkers alone.
      std::vector<float> noise(item.mixture.noisy);
      for (std::size_t j = 0; j < noise.size(); ++j) noise[j] -= item.mixture.clean[j];
      EXPECT_LT(highShare(noise), 1e-2) << item.id << " " << item.noiseKind;
    }
    EXPECT_EQ(item.fullBandVoice, item.voice == "klettres-data/anna") << item.id;
    if (!item.clean) {
      kinds.insert(item.noiseKind);
      kindsByCondition[i % 7].insert(item.noiseKind);
      if (!item.noisePath.empty()) noises.insert(item.noisePath.substr(item.noisePath.rfind('/') + 1));
    }
  }
  EXPECT_EQ(voices, (std::set<std::string>{"fillets-ng-data-cs/cyril", "klettres-data/anna", "ktuberling-data/bob"}));
  // The corpus's pink and hum (it has no brown) beside the recorded noises and
  // babble; neither its white nor a training noise.
  EXPECT_EQ(kinds, (std::set<std::string>{"ambience", "babble", "effects", "hum", "pink"}));
  EXPECT_EQ(noises, (std::set<std::string>{"ambience.flac", "effects.flac", "hum.flac", "pink.flac"}));
  // Every kind at -5, 0, 5 and 10 dB, 5 kinds in 10 rounds; the stationary
  // ones neither at 20 dB nor under the reverberant voices.
  const std::set<std::string> recorded{"ambience", "babble", "effects"};
  for (std::size_t condition : {0u, 1u, 2u, 3u}) EXPECT_EQ(kindsByCondition[condition], kinds) << condition;
  EXPECT_EQ(kindsByCondition[4], recorded);
  EXPECT_EQ(kindsByCondition[6], recorded);
}

TEST_F(RealVoiceTableTest, ConditionsTakeTurnsAndEveryRunDrawsTheSameItems) {
  // Two tables built apart from the same folder: equal samples show that a draw depends on the
  // corpus, the settings and the index, not on state left by an earlier table.
  const RealVoiceTable table(dir.path(), settings()), again(dir.path(), settings());
  std::map<std::size_t, std::set<std::string>> voicesByCondition;
  std::size_t fullBandClean = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i), same = again.item(i);
    EXPECT_EQ(item.mixture.noisy, same.mixture.noisy) << item.id;
    EXPECT_EQ(item.mixture.clean, same.mixture.clean) << item.id;
    // 0 to 4 pick an SNR from tableSnrsDb, 5 is the clean voice and 6 the measured room. Item 12,
    // for example, is 12 % 7 = 5, the clean item of the second round.
    const std::size_t condition = i % 7;
    voicesByCondition[condition].insert(item.voice);
    EXPECT_EQ(item.clean, condition == 5) << item.id;
    EXPECT_EQ(item.reverberant, condition == 6) << item.id;
    if (condition < 5) {
      EXPECT_EQ(item.snrDb, tableSnrsDb[condition]) << item.id;
    }
    if (item.clean) {
      EXPECT_EQ(item.mixture.noisy, item.mixture.clean) << item.id;
      // The flag counts as 0 or 1, so this tallies the clean items with a full-band voice.
      fullBandClean += item.fullBandVoice;
    } else {
      EXPECT_NE(item.mixture.noisy, item.mixture.clean) << item.id;
    }
    if (item.reverberant) {
      EXPECT_EQ(item.snrDb, reverberantSnrDb);
      EXPECT_NE(item.roomPath.find("hall.flac"), std::string::npos);
    }
  }
  // Each condition hears every talker; half the clean items are full band.
  for (const auto& [condition, voices] : voicesByCondition) EXPECT_EQ(voices.size(), 3u) << condition;
  // Ten rounds hold ten clean items, of which six are expected to be full band.
  EXPECT_EQ(fullBandClean, 5u + 1u);  // the 5 even rounds, and anna once in the odd ones
}

// A run with fewer items scores the first items of the full one, so that a
// quick comparison of checkpoints is a part of the full comparison.
TEST_F(RealVoiceTableTest, ASmallerTableIsTheStartOfTheFullOne) {
  // Only the count differs. The length must be the same in both, since the sample vectors are
  // compared whole. 14 items are two complete rounds.
  const RealVoiceTable full(dir.path(), settings()), small(dir.path(), {14, settings().itemSeconds});
  ASSERT_EQ(small.size(), 14u);
  for (std::size_t i = 0; i < small.size(); ++i) {
    const EvaluationItem a = small.item(i), b = full.item(i);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.mixture.noisy, b.mixture.noisy) << a.id;
    EXPECT_EQ(a.mixture.clean, b.mixture.clean) << a.id;
  }
}

// Scores three made-up systems whose results are known beforehand: the input itself, the input at
// half level, and the clean voice. Halving changes the level but removes no noise relative to the
// voice, so it must not count as a step or as a reduction.
TEST_F(RealVoiceTableTest, AConstantGainStepsNowhereAcrossChunkJoins) {
  // Items of 3 s are 144000 samples, long enough for two chunk joins, at samples 45000 to 60000
  // and 84000 to 105000.
  const RealVoiceTable table(dir.path(), {70, 3});
  std::vector<ItemFacts> facts;
  SystemScores input{"unprocessed", {}, std::nullopt}, quieter{"half", {}, 1.0}, perfect{"clean", {}, 1.0};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i);
    const Mixture& m = item.mixture;
    std::vector<float> half(m.noisy);
    for (float& sample : half) sample *= 0.5f;
    // The arguments are the output, the clean reference and the input; an unprocessed output is
    // therefore the noisy signal twice.
    input.items.push_back(scoreOutput(m.noisy, m.clean, m.noisy));
    quieter.items.push_back(scoreOutput(half, m.clean, m.noisy));
    perfect.items.push_back(scoreOutput(m.clean, m.clean, m.noisy));
    // Must follow the push into input.items, because it takes the score of the unprocessed signal
    // for this same item from the back of that list.
    facts.push_back({item.clean, item.snrDb, item.noiseKind, item.fullBandVoice, 3, input.items.back(), item.voice,
                     item.reverberant});
  }
  // The order of the systems here fixes the columns: values[0] is the input, values[1] the half
  // level and values[2] the clean voice.
  const EvaluationTable summary = summarizeRealVoices(facts, {input, quieter, perfect});
  // Finds a row by its exact label and throws when there is none, so a reworded label fails the
  // test instead of skipping its checks.
  const auto row = [&](const std::string& label) {
    for (const TableRow& r : summary.rows)
      if (r.label == label) return r;
    throw std::runtime_error("no row " + label);
  };
  for (const char* label : {"residual step in pauses across chunk joins, RMS (dB)",
                            "the same in the middle of chunks, RMS (dB)"}) {
    const TableRow steps = row(label);
    // Two of each in a noisy item of 3 s that is not reverberant, but where
    // the voice leaves no pause or a short noise no noise to step.
    EXPECT_LE(steps.items, 50u * 2) << label;
    EXPECT_GE(steps.items, 10u) << label;
    EXPECT_NEAR(steps.values[0].value(), 0, 1e-9) << label;
    EXPECT_NEAR(steps.values[1].value(), 0, 1e-4) << label;
    EXPECT_NEAR(steps.values[2].value(), 0, 1e-9) << label;  // nothing left anywhere
  }
  const TableRow underVoice = row("residual under the voice, dB below the input's");
  EXPECT_NEAR(underVoice.values[1].value(), 0, 1e-4);
  // The clean voice has no residual, and its ratio to the input's would be infinite; 60 dB is the
  // finite figure expected in its place.
  EXPECT_NEAR(underVoice.values[2].value(), 60, 1e-9);
  EXPECT_EQ(row("reverberant, measured rooms, noise at +10 dB").items, 10u);
  EXPECT_GT(row("reverberant, measured rooms, noise at +10 dB").values[2].value(), 50);
}

// The share of an item's 100-ms frames that hold the voice.
double voicedShare(const std::vector<float>& voice) {
  // 4800 samples, which gives 15 frames in an item of 1.5 s. A shorter rest at the end is not
  // counted. The voice must hold at least one whole frame, or the division below is zero by zero.
  constexpr std::size_t frame = second / 10;
  std::size_t voiced = 0, frames = 0;
  for (std::size_t at = 0; at + frame <= voice.size(); at += frame, ++frames) {
    double power = 0;
    for (std::size_t i = at; i < at + frame; ++i) power += double(voice[i]) * voice[i];
    // One sample other than zero is enough, so only exact digital silence counts as a pause. A
    // word of 0.5 s touches at most 6 frames of 15, a share of 0.4, which stays under the 0.45
    // allowed for a word left alone.
    voiced += power > 0;
  }
  return static_cast<double>(voiced) / static_cast<double>(frames);
}

// The same talkers in the corpus's validation pink and hum (no white, no
// recorded noise, no training file) and in their own babble, at 0, 5 and
// 10 dB in turn, never clean or in a room; each voice fills its item as
// read speech does, where the recorded table leaves a short word alone.
TEST_F(RealVoiceTableTest, ColouredNoiseTableMixesPinkBrownHumAndBabbleOnly) {
  // Ten rounds of the three SNRs.
  const RealVoiceTable table(dir.path(), {30, 1.5}, RealVoiceNoise::coloured);
  ASSERT_EQ(table.conditions(), 3u);
  std::set<std::string> voices, kinds, noises, ids;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i);
    // A set drops duplicates, so its size equals the table's only if no two items share an id.
    ids.insert(item.id);
    voices.insert(item.voice);
    kinds.insert(item.noiseKind);
    if (!item.noisePath.empty()) noises.insert(item.noisePath.substr(item.noisePath.rfind('/') + 1));
    EXPECT_FALSE(item.clean) << item.id;
    EXPECT_FALSE(item.reverberant) << item.id;
    EXPECT_EQ(item.snrDb, colouredNoiseSnrsDb[i % 3]) << item.id;
    EXPECT_LT(highShare(item.mixture.clean), 1e-2) << item.id;
    // Measures the ratio from the samples themselves, over the whole item with its pauses, so the
    // stated SNR has to be what was really mixed and not just a label.
    const double snr = 10 * std::log10(meanPower(item.mixture.clean) /
                                       meanPower([&] {
                                         std::vector<float> noise(item.mixture.noisy);
                                         for (std::size_t j = 0; j < noise.size(); ++j) noise[j] -= item.mixture.clean[j];
                                         return noise;
                                       }()));
    EXPECT_NEAR(snr, item.snrDb, 0.1) << item.id;
    // bob's one word is 0.5 s; at most 0.3 s pauses between its repeats.
    EXPECT_GE(voicedShare(item.mixture.clean), 0.6) << item.id;
  }
  // Built without a noise argument, this is the recorded table; bob's lone word there is the
  // contrast to the repeated one above.
  const RealVoiceTable recorded(dir.path(), {30, 1.5});
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const EvaluationItem item = recorded.item(i);
    // Reverberant items are left out because the room's response is half a second long and can
    // carry sound past the end of the word.
    if (item.voice == "ktuberling-data/bob" && !item.reverberant) {
      EXPECT_LE(voicedShare(item.mixture.clean), 0.45) << item.id;
    }
  }
  EXPECT_EQ(voices, (std::set<std::string>{"fillets-ng-data-cs/cyril", "klettres-data/anna", "ktuberling-data/bob"}));
  // White noise is in the corpus and must not appear. Brown is absent just because the fixture has
  // no such file.
  EXPECT_EQ(kinds, (std::set<std::string>{"babble", "hum", "pink"}));
  EXPECT_EQ(noises, (std::set<std::string>{"hum.flac", "pink.flac"}));
  // Its items lie beside the real-voice table's in one folder.
  EXPECT_EQ(ids.size(), table.size());
  EXPECT_EQ(ids.count(RealVoiceTable(dir.path(), settings()).item(0).id), 0u);
}

TEST_F(RealVoiceTableTest, OtherGeneratorsTakeTurnsUnderTheRealVoicesAtEachSnr) {
  // 18 items are two full turns of the nine pairs of generator and SNR.
  const RealVoiceTable table(dir.path(), {18, 1.5}, RealVoiceNoise::otherGenerators);
  ASSERT_EQ(table.conditions(), 3u);
  std::set<std::string> voices;
  std::set<std::pair<std::string, double>> heard;  // each generator at each SNR
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(item.id.rfind("other-", 0), 0u) << item.id;
    voices.insert(item.voice);
    heard.insert({item.noiseKind, item.snrDb});
    EXPECT_EQ(item.noisePath, "") << item.id;
    EXPECT_EQ(item.snrDb, colouredNoiseSnrsDb[i % 3]) << item.id;
    EXPECT_LT(highShare(item.mixture.clean), 1e-2) << item.id;
    std::vector<float> noise(item.mixture.noisy);
    for (std::size_t j = 0; j < noise.size(); ++j) noise[j] -= item.mixture.clean[j];
    EXPECT_NEAR(10 * std::log10(meanPower(item.mixture.clean) / meanPower(noise)), item.snrDb, 0.1) << item.id;
  }
  EXPECT_EQ(voices, (std::set<std::string>{"fillets-ng-data-cs/cyril", "klettres-data/anna", "ktuberling-data/bob"}));
  // The SNR changes with every item, so the generator has to change at another pace. If both
  // turned with i % 3, they would move in step and give three pairs instead of nine.
  EXPECT_EQ(heard.size(), otherGenerators().size() * std::size(colouredNoiseSnrsDb));
  for (const auto& [kind, snr] : heard) {
    EXPECT_TRUE(std::any_of(otherGenerators().begin(), otherGenerators().end(),
                            [&](const OtherGenerator& g) { return g.kind == kind; }))
        << kind;
  }
  // It needs no noise file: real validation voices are enough.
  testsupport::TempDir voicesOnly;
  // One voice and no noise row at all, which suffices here but not for the coloured table.
  tinycorpus::write(voicesOnly.path(), {tinycorpus::Row{"anna.flac", "speech", "klettres-data", "fr", "anna", "-", 20000,
                                                        tinycorpus::sine(second, 220), "valid"}});
  EXPECT_EQ(realVoiceTableMissing(voicesOnly.path(), RealVoiceNoise::otherGenerators), "");
  EXPECT_NE(realVoiceTableMissing(voicesOnly.path(), RealVoiceNoise::coloured), "");
}

TEST_F(RealVoiceTableTest, ACorpusWithoutRealVoicesHasNoTable) {
  testsupport::TempDir synthetic;
  using tinycorpus::Row;
  // The only voice is synthesised, so the noise beside it cannot make a table.
  tinycorpus::write(synthetic.path(), {
      Row{"espeak.flac", "speech", "espeak-ng", "en", "en", "-", 11025, tinycorpus::sine(second, 300), "valid"},
      Row{"effects.flac", "noise", "game-effects", "-", "pack", "effects", 24000, tinycorpus::sine(second, 90), "valid"},
  });
  EXPECT_NE(realVoiceTableMissing(synthetic.path()).find("no real voice in its validation split"), std::string::npos);
  EXPECT_EQ(realVoiceTableMissing(dir.path(), RealVoiceNoise::coloured), "");
  // The constructor throws for the same corpus that realVoiceTableMissing reports on, so a caller
  // can ask first and avoid the exception.
  EXPECT_THROW(RealVoiceTable(synthetic.path(), settings()), std::runtime_error);
  EXPECT_EQ(realVoiceTableMissing(dir.path()), "");
}

TEST_F(RealVoiceTableTest, ACorpusWithoutColouredNoiseHasNoColouredTable) {
  testsupport::TempDir recorded;
  using tinycorpus::Row;
  // The white noise row is the point of this corpus: it is synthetic too, but does not count as
  // coloured.
  tinycorpus::write(recorded.path(), {
      Row{"anna.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, tinycorpus::sine(second, 220), "valid"},
      Row{"effects.flac", "noise", "game-effects", "-", "pack", "effects", 24000, tinycorpus::sine(second, 90), "valid"},
      Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, tinycorpus::sine(second, 7000), "valid"},
  });
  // One real voice and one recorded noise are enough for the recorded table, so the refusal below
  // is due to the noise alone.
  EXPECT_EQ(realVoiceTableMissing(recorded.path()), "");
  EXPECT_NE(realVoiceTableMissing(recorded.path(), RealVoiceNoise::coloured).find("no pink, brown or hum noise"),
            std::string::npos);
  EXPECT_THROW(RealVoiceTable(recorded.path(), {3, 1}, RealVoiceNoise::coloured), std::runtime_error);
}

}  // namespace
