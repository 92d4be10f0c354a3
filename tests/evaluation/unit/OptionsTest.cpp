/*
 * Checks how parseEvaluationOptions turns an argument list and a fallback ffmpeg path into the
 * settings of an evaluation run. Accepted lists are parsed and their fields compared with the
 * defaults or the given values; refused ones are rows of a parameterised test, which expects
 * std::invalid_argument and a fragment of its message. Most lists start from one shared minimal
 * valid list with options appended, so a case shows just what it changes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "evaluation/EvaluationOptions.h"

namespace {

const std::vector<std::string> required{"--corpus", "c", "--work-dir", "w", "--engine", "e", "--weights", "m.safetensors"};

// Works on a copy, so the shared list stays as it is for the other tests. The additions come last:
// a second --weights therefore lands behind m.safetensors.
std::vector<std::string> with(std::vector<std::string> extra) {
  std::vector<std::string> arguments = required;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

TEST(EvaluationOptions, DefaultsToTheFullTable) {
  const EvaluationOptions options = parseEvaluationOptions(required, "/opt/ffmpeg");
  EXPECT_EQ(options.corpusDir, "c");
  EXPECT_EQ(options.workDir, "w");
  EXPECT_EQ(options.engineExecutable, "e");
  EXPECT_EQ(options.weights, std::vector<std::string>{"m.safetensors"});
  EXPECT_EQ(options.ffmpeg, "/opt/ffmpeg");
  EXPECT_EQ(options.python, "");
  EXPECT_EQ(options.outputPath, "");
  EXPECT_EQ(options.jobs, 1);
  // Real voices: at least 150 items, as many of each of the 7 conditions,
  // at least 4 of each of the 7 noise kinds of a full corpus at each SNR
  // of the stationary noises (3 recorded kinds, babble, pink, brown, hum).
  EXPECT_GE(options.realVoices.itemCount, 150);
  EXPECT_EQ(options.realVoices.itemCount % 7, 0);
  // 4 * 7 is 28 items in each condition, so together with the line above the default must be at
  // least 196, more than the 150 asked for first.
  EXPECT_GE(options.realVoices.itemCount / 7, 4 * 7);
  // Real voices in coloured noise and babble: as many of each of the 3 SNRs.
  EXPECT_GT(options.colouredNoise.itemCount, 0);
  EXPECT_EQ(options.colouredNoise.itemCount % 3, 0);
  // The same in noise of other generators: as many of each SNR and of each of the 3 generators.
  EXPECT_GT(options.otherGenerators.itemCount, 0);
  EXPECT_EQ(options.otherGenerators.itemCount % 9, 0);
  // All validation voices: at least 200 items and 10 minutes.
  EXPECT_GE(options.syntheticVoices.itemCount, 200);
  // Items times seconds each: 200 items reach the 600 s only if each lasts 3 s or more.
  EXPECT_GE(options.syntheticVoices.itemCount * options.syntheticVoices.itemSeconds, 600);
}

TEST(EvaluationOptions, SmallerTablesAndOtherTools) {
  const EvaluationOptions options =
      parseEvaluationOptions(with({"--items", "14", "--coloured-items", "6", "--other-generator-items", "9",
                                   "--synthetic-items", "0", "--seconds", "1.5", "--ffmpeg",
                                   "/x/ffmpeg", "--python", "/x/venv/bin/python", "--output", "t.md",
                                   "--weights", "n.safetensors", "--jobs", "4"}),
                             "/usr/bin/ffmpeg");
  EXPECT_EQ(options.jobs, 4);
  EXPECT_EQ(options.realVoices.itemCount, 14);
  EXPECT_EQ(options.colouredNoise.itemCount, 6);
  EXPECT_EQ(options.otherGenerators.itemCount, 9);
  // Zero is accepted and leaves this table out, although 5 is refused as too few; it works because
  // other tables still have items.
  EXPECT_EQ(options.syntheticVoices.itemCount, 0);
  // One --seconds sets the item length of all four tables.
  EXPECT_EQ(options.realVoices.itemSeconds, 1.5);
  EXPECT_EQ(options.colouredNoise.itemSeconds, 1.5);
  EXPECT_EQ(options.otherGenerators.itemSeconds, 1.5);
  EXPECT_EQ(options.syntheticVoices.itemSeconds, 1.5);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(options.weights, (std::vector<std::string>{"m.safetensors", "n.safetensors"}));
  EXPECT_EQ(options.ffmpeg, "/x/ffmpeg");
  EXPECT_EQ(options.python, "/x/venv/bin/python");
  EXPECT_EQ(options.outputPath, "t.md");
}

// The flag stands before --work-dir to show that it takes no value: were it to swallow the next
// argument, workDir would not be "w". Neither --engine nor --weights is given.
TEST(EvaluationOptions, ThePeersAloneNeedNoEngine) {
  const EvaluationOptions options = parseEvaluationOptions({"--corpus", "c", "--no-engine", "--work-dir", "w"}, "f");
  EXPECT_FALSE(options.withEngine);
  EXPECT_EQ(options.workDir, "w");
  EXPECT_TRUE(parseEvaluationOptions(required, "f").withEngine);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The message need only occur somewhere in the error's text.
struct BadOptions {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadOptions.
void PrintTo(const BadOptions& c, std::ostream* os) { *os << c.name; }

class BadEvaluationOptions : public testing::TestWithParam<BadOptions> {};

TEST_P(BadEvaluationOptions, AreRefusedByName) {
  // Caught by hand because the text is checked as well as the type; another exception type escapes
  // and fails the test.
  try {
    parseEvaluationOptions(GetParam().arguments, "/usr/bin/ffmpeg");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadEvaluationOptions,
    testing::Values(
        BadOptions{"no_corpus", {"--work-dir", "w", "--engine", "e", "--weights", "m"}, "--corpus is required"},
        BadOptions{"no_weights", {"--corpus", "c", "--work-dir", "w", "--engine", "e"}, "--weights is required"},
        BadOptions{"unknown", with({"--fast", "1"}), "unknown option \"--fast\""},
        BadOptions{"no_value", with({"--items"}), "--items needs a value"},
        BadOptions{"too_few_items", with({"--items", "5"}), "--items takes a number from 7"},
        BadOptions{"too_few_synthetic_items", with({"--synthetic-items", "5"}), "--synthetic-items takes a number from 6"},
        BadOptions{"too_few_coloured_items", with({"--coloured-items", "2"}), "--coloured-items takes a number from 3"},
        BadOptions{"too_few_other_generator_items", with({"--other-generator-items", "1"}),
                   "--other-generator-items takes a number from 3"},
        BadOptions{"no_table", with({"--items", "0", "--coloured-items", "0", "--other-generator-items", "0",
                                     "--synthetic-items", "0"}),
                   "leave no table to score"},
        BadOptions{"fraction_of_items", with({"--items", "7.5"}), "--items takes a whole number"},
        BadOptions{"no_jobs", with({"--jobs", "0"}), "--jobs takes a number from 1"},
        BadOptions{"seconds_not_a_number", with({"--seconds", "3s"}), "not \"3s\""},
        BadOptions{"seconds_too_short", with({"--seconds", "0.1"}), "--seconds takes a number from 0.25 to 60"}),
    [](const testing::TestParamInfo<BadOptions>& param) { return std::string(param.param.name); });

}  // namespace
