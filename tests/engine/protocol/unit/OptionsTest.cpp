/*
 * Checks how parseOptions turns an argument list into Options and how parseDouble reads numbers.
 * Successful parses go through parsed(), which controls the weights variable, and rejected ones
 * through usageDetail(), which catches the EngineError and returns the argument it names. A value
 * that is not a number is no usage error: it arrives as NaN. The parseDouble cases list which
 * spellings are accepted, and a last test repeats two of them under another locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/protocol/EngineError.h"
#include "engine/protocol/Options.h"
#include "platform/DecimalText.h"

namespace {

// An empty list prints as "(none)", so that the usage case without arguments still has a visible
// description.
std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text.empty() ? "(none)" : text;
}

// Runs parseOptions with QUIETLARK_WEIGHTS as given (unset when absent).
Options parsed(const std::vector<std::string>& arguments, const char* weightsValue = nullptr) {
  if (weightsValue != nullptr) {
    setenv("QUIETLARK_WEIGHTS", weightsValue, 1);
  } else {
    // Removed rather than left alone, so that a value from the surrounding environment cannot pass
    // for a default.
    unsetenv("QUIETLARK_WEIGHTS");
  }
  Options options = parseOptions(arguments);
  unsetenv("QUIETLARK_WEIGHTS");
  return options;
}

std::string usageDetail(const std::vector<std::string>& arguments) {
  try {
    parseOptions(arguments);
  } catch (const EngineError& error) {
    EXPECT_EQ(error.code, "usage");
    return error.detail;
  }
  // Reached when parsing succeeds. The empty string returned next is also the expected detail for
  // an empty argument list, so this recorded failure is what tells the two apart.
  ADD_FAILURE() << "no usage error";
  return "";
}

TEST(ParseOptions, CommandAloneGivesTheDefaults) {
  Options options = parsed({"process"});
  EXPECT_EQ(options.command, "process");
  EXPECT_EQ(options.input, "");
  EXPECT_EQ(options.speed, 1.0);
  EXPECT_EQ(options.exportKind, "video");
  EXPECT_EQ(options.mix, 1.0);
  EXPECT_FALSE(options.outputDir.has_value());
  EXPECT_EQ(options.workDir, "");
  EXPECT_EQ(options.weights, "");
}

// Numbers may use an exponent or hexadecimal form: "0x1p-1" is 1 times 2 to the power -1, which is
// 0.5.
TEST(ParseOptions, EveryFlagSetsItsField) {
  Options options = parsed({"mix", "--input", "a b.mp4", "--speed", "1.5e0", "--export", "audio", "--mix", "0x1p-1",
                            "--output-dir", "out", "--work-dir", "--work", "--weights", "w.safetensors"});
  EXPECT_EQ(options.input, "a b.mp4");
  EXPECT_EQ(options.speed, 1.5);
  EXPECT_EQ(options.exportKind, "audio");
  EXPECT_EQ(options.mix, 0.5);
  EXPECT_EQ(options.outputDir, "out");
  EXPECT_EQ(options.workDir, "--work");  // a value may look like a flag
  EXPECT_EQ(options.weights, "w.safetensors");
}

TEST(ParseOptions, LastValueOfARepeatedFlagWins) {
  EXPECT_EQ(parsed({"process", "--speed", "2", "--speed", "3"}).speed, 3.0);
}

// Present but empty is a different value from absent, which the defaults test expects when the
// flag is not given.
TEST(ParseOptions, EmptyOutputDirIsPresent) {
  EXPECT_EQ(parsed({"process", "--output-dir", ""}).outputDir, std::optional<std::string>(""));
}

// The flag beats the variable, and a variable that is set but empty gives empty weights.
TEST(ParseOptions, WeightsComeFromTheEnvironmentUnlessGiven) {
  EXPECT_EQ(parsed({"process"}, "/models/a.safetensors").weights, "/models/a.safetensors");
  EXPECT_EQ(parsed({"process"}, "").weights, "");
  EXPECT_EQ(parsed({"process", "--weights", "b"}, "/models/a.safetensors").weights, "b");
}

// The bare argument may start with a dash and may follow other flags, and a later "--input"
// replaces it. A speed of 500 passes through unchanged, so parsing does not limit it to a range.
TEST(ParseOptions, ProbeTakesOnePositionalInput) {
  EXPECT_EQ(parsed({"probe", "-clip.mp4"}).input, "-clip.mp4");
  EXPECT_EQ(parsed({"probe", "a.mp4", "--input", "b.mp4"}).input, "b.mp4");
  EXPECT_EQ(parsed({"probe", "--speed", "500", "a.mp4"}).speed, 500.0);
}

// NaN is unequal to everything, itself included, so callers must test for it with isnan, as here.
TEST(ParseOptions, NumbersThatDoNotParseBecomeNaN) {
  EXPECT_TRUE(std::isnan(parsed({"process", "--speed", "fast"}).speed));
  EXPECT_TRUE(std::isnan(parsed({"mix", "--mix", "1,5"}).mix));
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string detail;
};

void PrintTo(const UsageCase& testCase, std::ostream* os) { *os << joinedArguments(testCase.arguments); }

class ParseOptionsUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ParseOptionsUsage, NamesTheOffendingArgument) {
  EXPECT_EQ(usageDetail(GetParam().arguments), GetParam().detail);
}

// A flag without its value is named itself, and an empty list has nothing to name. After
// "--input", probe refuses a bare argument, although the reverse order is accepted above. Flags
// are matched with their case, and "--speed=2" is not split at the equals sign but refused whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsUsage,
    testing::Values(UsageCase{{}, ""}, UsageCase{{"process", "--speed"}, "--speed"},
                    UsageCase{{"probe", "--input"}, "--input"}, UsageCase{{"probe", "a.mp4", "b.mp4"}, "b.mp4"},
                    UsageCase{{"probe", "--input", "a.mp4", "b.mp4"}, "b.mp4"},
                    UsageCase{{"process", "clip.mp4"}, "clip.mp4"}, UsageCase{{"mix", "--Speed", "2"}, "--Speed"},
                    UsageCase{{"process", "--speed=2"}, "--speed=2"}));

// An absent value means that parseDouble must refuse the text.
struct DoubleCase {
  std::string text;
  std::optional<double> value;
};

// Tabs and NUL characters are spelled out, as they would be invisible or misleading in a failure
// message.
void PrintTo(const DoubleCase& testCase, std::ostream* os) {
  *os << "'";
  for (char c : testCase.text) {
    if (c == '\0') {
      *os << "\\0";
    } else if (c == '\t') {
      *os << "\\t";
    } else {
      *os << c;
    }
  }
  *os << "'";
}

class ParseDouble : public testing::TestWithParam<DoubleCase> {};

TEST_P(ParseDouble, AcceptsExactlyWhatStrtodConsumesWhole) {
  std::optional<double> value = parseDouble(GetParam().text);
  // Stops the test on a mismatch, so the code below never dereferences one optional because the
  // other holds a value.
  ASSERT_EQ(value.has_value(), GetParam().value.has_value()) << "text: '" << GetParam().text << "'";
  // NaN does not equal itself, so the "nan" case would fail an ordinary comparison.
  if (value && std::isnan(*GetParam().value)) {
    EXPECT_TRUE(std::isnan(*value));
  } else if (value) {
    EXPECT_EQ(*value, *GetParam().value);
  }
}

const double inf = HUGE_VAL;

// Overflow is accepted as infinity ("1e999"), but white space at either end is refused, even in
// front, where strtod would skip it. The text with a NUL needs its length of 3, or the string
// would end after "1" and parse. Its literal is in two pieces because "\02" would be a single
// octal escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDouble,
    testing::Values(DoubleCase{"1.5", 1.5}, DoubleCase{"1.5e0", 1.5}, DoubleCase{"0x1p1", 2.0},
                    DoubleCase{"+2", 2.0}, DoubleCase{"-0.25", -0.25}, DoubleCase{".5", 0.5},
                    DoubleCase{"5.", 5.0}, DoubleCase{"inf", inf}, DoubleCase{"-Infinity", -inf},
                    DoubleCase{"nan", NAN}, DoubleCase{"1e999", inf}, DoubleCase{"", std::nullopt},
                    DoubleCase{" 1.5", std::nullopt}, DoubleCase{"\t1", std::nullopt},
                    DoubleCase{"1.5 ", std::nullopt}, DoubleCase{"1,5", std::nullopt},
                    DoubleCase{"1.5x", std::nullopt}, DoubleCase{"fast", std::nullopt},
                    DoubleCase{std::string("1\0" "2", 3), std::nullopt}, DoubleCase{"-", std::nullopt}));

TEST(ParseDouble, IgnoresTheUsersLocale) {
  // A locale with a decimal comma must not change what "1.5" means. Skipped
  // quietly where no such locale is installed: setlocale then fails.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the text that the returned pointer refers
  // to.
  std::string saved = previous != nullptr ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if (setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  EXPECT_EQ(parseDouble("1.5"), 1.5);
  // The comma stays refused even when the active locale uses it as the decimal sign.
  EXPECT_EQ(parseDouble("1,5"), std::nullopt);
  setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
