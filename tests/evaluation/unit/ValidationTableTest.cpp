/*
 * Checks that the validation table draws a repeatable set of mixtures from validation files alone.
 * Each test gets a small corpus written into its own temporary folder, and builds its tables from
 * that folder. One test compares two tables sample by sample. The other walks the items and checks
 * their length, sources and condition, which follows from the item's index.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corpus/Mixing.h"
#include "corpus/unit/TinyCorpus.h"
#include "evaluation/ValidationTable.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t second = 48000;

// Validation voices: a full-band one, and a tone that is silent after its
// first second (many crops of it fall in the silence). Training files of
// both kinds that the table must never use.
class ValidationTableTest : public testing::Test {
 protected:
  void SetUp() override {
    using tinycorpus::Row;
    // One second of tone, then three of zeros: a one-second crop that starts at or after second 1
    // holds no voice at all.
    std::vector<float> mostlySilent = tinycorpus::sine(second, 300);
    mostlySilent.resize(4 * second, 0.0f);
    tinycorpus::write(dir.path(), {
        Row{"full.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, tinycorpus::whiteNoise(3 * second, 1), "valid"},
        Row{"gappy.flac", "speech", "espeak-ng", "en", "m1", "-", 11025, mostlySilent, "valid"},
        Row{"train.flac", "speech", "espeak-ng", "de", "f2", "-", 11025, tinycorpus::sine(3 * second, 500), "train"},
        Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(3 * second, 50), "valid"},
        Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, tinycorpus::whiteNoise(2 * second, 2), "valid"},
        Row{"pink.flac", "noise", "synthetic", "-", "pink-1", "pink", 24000, tinycorpus::whiteNoise(2 * second, 3), "train"},
    });
  }

  // Asks for 36 items of 1.0 second each, which is 48000 samples per mixture.
  static TableSettings settings() { return {36, 1.0}; }

  testsupport::TempDir dir;
};

TEST_F(ValidationTableTest, EveryRunDrawsTheSameItems) {
  const ValidationTable first(dir.path(), settings()), again(dir.path(), settings());
  ASSERT_EQ(first.size(), 36u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const EvaluationItem a = first.item(i), b = again.item(i);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.speechPath, b.speechPath);
    EXPECT_EQ(a.noisePath, b.noisePath);
    // Exact equality of the samples, with no tolerance: the choice of files, the crops and the
    // mixing must all repeat.
    EXPECT_EQ(a.mixture.noisy, b.mixture.noisy) << a.id;
    EXPECT_EQ(a.mixture.clean, b.mixture.clean) << a.id;
  }
}

TEST_F(ValidationTableTest, ConditionsTakeTurnsOnValidationFilesOnly) {
  const ValidationTable table(dir.path(), settings());
  std::set<std::string> kinds;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EvaluationItem item = table.item(i);
    EXPECT_EQ(item.mixture.noisy.size(), second) << item.id;
    EXPECT_EQ(item.speechPath.find("train"), std::string::npos) << item.speechPath;
    EXPECT_EQ(item.noisePath.find("pink"), std::string::npos) << item.noisePath;
    // Catches a crop taken from the silent part of gappy.flac, for which an SNR would have no
    // meaning.
    EXPECT_GT(meanPower(item.mixture.clean), 0) << item.id << " has a silent voice";
    EXPECT_EQ(item.fullBandVoice, item.speechPath.find("full.flac") != std::string::npos);
    // Conditions repeat every tableConditions items. The last of each round is clean, and the
    // others take their SNR from tableSnrsDb at the same position.
    if (i % tableConditions == tableConditions - 1) {
      EXPECT_TRUE(item.clean) << item.id;
      EXPECT_EQ(item.mixture.noisy, item.mixture.clean) << item.id;
    } else {
      EXPECT_FALSE(item.clean) << item.id;
      EXPECT_EQ(item.snrDb, tableSnrsDb[i % tableConditions]) << item.id;
      EXPECT_NE(item.mixture.noisy, item.mixture.clean) << item.id;
      kinds.insert(item.noiseKind);
    }
  }
  // No noise row of the corpus has the kind babble, so the table has to supply it by other means.
  // Set equality also demands that each kind turns up at least once.
  EXPECT_EQ(kinds, (std::set<std::string>{"babble", "hum", "white"}));
}

}  // namespace
