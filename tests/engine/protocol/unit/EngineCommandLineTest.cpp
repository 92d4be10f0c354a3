/*
 * Checks that the argument list built from an EngineCall parses back through parseOptions to the
 * same values, and pins how that list is laid out and how its numbers are spelled. The helpers
 * build calls, the parameterized test sends them through engineArguments and parseOptions, and a
 * default-constructed Options stands in for whatever a call leaves unset. Two plain tests then fix
 * the order of the flags and the text of numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/Options.h"
#include "engine/protocol/unit/ScopedVariable.h"

namespace {

struct CallCase {
  const char* title;
  EngineCall call;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the title in a failure,
// not the raw bytes of the struct.
void PrintTo(const CallCase& testCase, std::ostream* os) { *os << testCase.title; }

EngineCall call(const char* command, const std::string& input) {
  EngineCall c;
  c.command = command;
  c.input = input;
  return c;
}

// Sets all the optional fields that the round trip compares, so none of its value_or calls falls
// back to a default.
EngineCall everyFlag() {
  EngineCall c = call(commandWord::process, "/clips/talk.mp4");
  c.workDir = "/work/talk";
  c.speed = 0.1 + 0.2;  // needs all 17 digits to read back
  c.mix = 0.35;
  c.exportKind = exportWord::audio;
  c.outputDir = "/out";
  c.outputName = outputNameWord::file;
  c.weights = "/models/default.safetensors";
  return c;
}

// Values that start with a dash must be taken as the value of the flag before them. The output
// directory is present but empty, which has to stay distinct from absent.
EngineCall dashedNames() {
  EngineCall c = call(commandWord::mix, "--speed");
  c.workDir = "-w";
  c.outputDir = "";
  return c;
}

class EngineCommandLine : public testing::TestWithParam<CallCase> {};

// What a host builds is what the engine reads back, field for field.
TEST_P(EngineCommandLine, ParsesBackToTheCall) {
  // parseOptions can take the weights from the environment, so a variable set on the machine
  // running the tests would break the comparison with the default for calls that give no weights.
  const ScopedVariable noWeights(weightsVariable, std::nullopt);
  const EngineCall& c = GetParam().call;
  const Options options = parseOptions(engineArguments(c));
  const Options defaults;
  EXPECT_EQ(options.command, c.command);
  EXPECT_EQ(options.input, c.input);
  EXPECT_EQ(options.workDir, c.workDir.value_or(defaults.workDir));
  EXPECT_EQ(options.speed, c.speed.value_or(defaults.speed));
  EXPECT_EQ(options.mix, c.mix.value_or(defaults.mix));
  EXPECT_EQ(options.exportKind, c.exportKind.value_or(defaults.exportKind));
  // Compared as an optional, without a fallback: an empty directory that came back as absent would
  // fail here.
  EXPECT_EQ(options.outputDir, c.outputDir);
  EXPECT_EQ(options.outputName, c.outputName.value_or(defaults.outputName));
  EXPECT_EQ(options.weights, c.weights.value_or(defaults.weights));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineCommandLine,
                         testing::Values(CallCase{"probe", call(commandWord::probe, "clip.mov")},
                                         CallCase{"every_flag", everyFlag()},
                                         CallCase{"values_that_look_like_flags", dashedNames()}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(EngineCommandLine, FlagsFollowInAFixedOrderAndOnlyWhenGiven) {
  EngineCall c = call(commandWord::mix, "in.wav");
  c.workDir = "w";
  c.mix = 0.5;
  // Speed is unset, so no "--speed" appears between the work directory and the mix.
  EXPECT_EQ(engineArguments(c), (std::vector<std::string>{"mix", "--input", "in.wav", "--work-dir", "w", "--mix", "0.5"}));
  EXPECT_EQ(engineCommand("/bin/quietlark_engine", c).front(), "/bin/quietlark_engine");
  EXPECT_EQ(engineCommand("/bin/quietlark_engine", c).size(), engineArguments(c).size() + 1);
}

// Whole values lose their fraction (1.0 gives "1"), while 0.1 + 0.2 keeps all 17 digits, as fewer
// would read back as another double.
TEST(EngineCommandLine, NumbersAreShortestAndUseAPeriod) {
  struct Case {
    double value;
    const char* text;
  };
  for (Case c : {Case{1.0, "1"}, Case{1.5, "1.5"}, Case{0.1, "0.1"}, Case{100.0, "100"}, Case{1.000002, "1.000002"},
                 Case{0.30000000000000004, "0.30000000000000004"}}) {
    EXPECT_EQ(argumentNumber(c.value), c.text) << c.value;
  }
}

}  // namespace
