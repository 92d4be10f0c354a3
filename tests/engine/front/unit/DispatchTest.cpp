/*
 * Checks how the engine turns a command line into one command or one reported failure, and how
 * that failure is worded. Argument lists go through runEngine with commands that only record their
 * call, and whatever is thrown passes through describeFailure into a code and a detail. The later
 * tables test the two text forms by themselves: numberText, whose style the details of refused
 * numbers share, and describeFailure for exceptions of several kinds. Each table is a
 * parameterized suite whose cases print themselves in a readable form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/front/Dispatch.h"
#include "engine/protocol/EngineError.h"
#include "engine/front/ErrorReport.h"

namespace {

// The placeholder keeps a case without arguments visible in the test output.
std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text.empty() ? "(none)" : text;
}

// Runs the engine's dispatch with commands that only record what they got.
struct Dispatched {
  std::string ran;       // "probe", "process", "mix" or "" when none ran
  ErrorFields failure;   // empty code when nothing failed
};

// The commands capture the local result by reference, which holds because they are called before
// this function returns. Both fields are filled independently, so a command that ran in spite of a
// reported failure would show up in the comparison.
Dispatched dispatch(const std::vector<std::string>& arguments) {
  Dispatched result;
  CommandSet commands{[&](const Options&) { result.ran = "probe"; },
                      [&](const Options&) { result.ran = "process"; },
                      [&](const Options&) { result.ran = "mix"; }};
  try {
    runEngine(arguments, commands);
  } catch (...) {
    // The exception is only current inside this handler, so it has to be described here.
    result.failure = describeFailure(std::current_exception());
  }
  return result;
}

struct DispatchCase {
  std::vector<std::string> arguments;
  // Empty when a check is expected to stop the run; code and detail are empty when the command is
  // expected to run.
  std::string ran;
  std::string code;
  std::string detail;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const DispatchCase& testCase, std::ostream* os) { *os << joinedArguments(testCase.arguments); }

class Dispatch : public testing::TestWithParam<DispatchCase> {};

// All three fields are compared in every case, so a success also proves that nothing was reported.
TEST_P(Dispatch, RunsTheCommandOrReportsTheFirstFailedCheck) {
  Dispatched result = dispatch(GetParam().arguments);
  EXPECT_EQ(result.ran, GetParam().ran);
  EXPECT_EQ(result.failure.code, GetParam().code);
  EXPECT_EQ(result.failure.detail, GetParam().detail);
}

// The rows fix the order of the checks as well as their limits. With speed 0, mix 2 and export mp3
// all wrong, bad_speed is reported; with the speed left out, bad_mix. The speed bounds 0.1 and 100
// are themselves accepted, while probe runs even with a speed of 500. "none" is an export for
// process but a usage error for mix.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    testing::Values(
        DispatchCase{{}, "", "usage", ""},
        DispatchCase{{"probe", "a.mp4"}, "probe", "", ""},
        DispatchCase{{"probe", "a.mp4", "--speed", "500", "--mix", "7", "--export", "mp3"}, "probe", "", ""},
        DispatchCase{{"Probe", "--input", "a.mp4"}, "", "usage", "Probe"},
        DispatchCase{{"Probe", "a.mp4"}, "", "usage", "a.mp4"},  // only "probe" takes a positional input
        DispatchCase{{"enhance"}, "", "usage", "enhance"},
        DispatchCase{{"process", "--speed", "0.1"}, "process", "", ""},
        DispatchCase{{"process", "--speed", "100", "--mix", "0", "--export", "none"}, "process", "", ""},
        DispatchCase{{"process", "--speed", "0.0999"}, "", "bad_speed", "0.0999"},
        DispatchCase{{"process", "--speed", "200"}, "", "bad_speed", "200.0"},
        DispatchCase{{"process", "--speed", "fast"}, "", "bad_speed", "nan"},
        DispatchCase{{"process", "--speed", "inf"}, "", "bad_speed", "inf"},
        DispatchCase{{"mix", "--mix", "1.5"}, "", "bad_mix", "1.5"},
        DispatchCase{{"mix", "--mix", "-1"}, "", "bad_mix", "-1.0"},
        DispatchCase{{"mix", "--mix", "-0.0"}, "mix", "", ""},
        DispatchCase{{"mix", "--speed", "0", "--mix", "2", "--export", "mp3"}, "", "bad_speed", "0.0"},
        DispatchCase{{"mix", "--mix", "2", "--export", "mp3"}, "", "bad_mix", "2.0"},
        DispatchCase{{"mix", "--export", "none"}, "", "usage", "none"},
        DispatchCase{{"process", "--export", "mp3"}, "", "usage", "mp3"},
        DispatchCase{{"process", "--export", "Video"}, "", "usage", "Video"},
        DispatchCase{{"mix", "--export", "audio"}, "mix", "", ""},
        DispatchCase{{"mix", "--output-name", "file"}, "mix", "", ""},
        DispatchCase{{"process", "--output-name", "stem"}, "process", "", ""},
        DispatchCase{{"process", "--output-name", "../x"}, "", "usage", "../x"}));

struct NumberCase {
  double value;
  std::string text;
};

void PrintTo(const NumberCase& testCase, std::ostream* os) { *os << testCase.text; }

class NumberText : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, IsShortestRoundTripWithIntegralMarker) { EXPECT_EQ(numberText(GetParam().value), GetParam().text); }

// Whole numbers gain ".0", but a text with an exponent does not. The sign is dropped for nan and
// kept for zero and infinity. 0.1 + 0.2 needs all its 17 digits, since a shorter text would read
// back as another double.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberText,
    testing::Values(NumberCase{200.0, "200.0"}, NumberCase{-1.0, "-1.0"}, NumberCase{0.05, "0.05"},
                    NumberCase{0.0999, "0.0999"}, NumberCase{1.5, "1.5"}, NumberCase{0.1 + 0.2, "0.30000000000000004"},
                    NumberCase{std::numeric_limits<double>::quiet_NaN(), "nan"},
                    NumberCase{-std::numeric_limits<double>::quiet_NaN(), "nan"},
                    NumberCase{std::numeric_limits<double>::infinity(), "inf"},
                    NumberCase{-std::numeric_limits<double>::infinity(), "-inf"}, NumberCase{-0.0, "-0.0"},
                    NumberCase{1e300, "1e+300"}, NumberCase{1e-7, "1e-07"}));

// The comparison is exact on purpose, as a tolerance would hide a lost digit. The last two values
// are the smallest positive and the largest finite double.
TEST(NumberText, ReadsBackToTheSameDouble) {
  for (double value : {0.1, 1.0 / 3, 123456.789, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(numberText(value).c_str(), nullptr), value);
  }
}

struct FailureCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* title;
  // A pointer to the exception lets one table mix unrelated types, even a thrown int.
  std::exception_ptr failure;
  std::string code;
  std::string detail;
};

void PrintTo(const FailureCase& testCase, std::ostream* os) { *os << testCase.title; }

class DescribeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DescribeFailure, GivesCodeAndDetail) {
  ErrorFields fields = describeFailure(GetParam().failure);
  EXPECT_EQ(fields.code, GetParam().code);
  EXPECT_EQ(fields.detail, GetParam().detail);
}

// A full disk gives "disk" and the system's bare message, whichever error category or exception
// type carries it; the context "write" is dropped. Other system errors are "unexpected" and keep
// their number, with the exception's own text in brackets only when it adds context: ENOENT has
// "launch /no/ffmpeg", EACCES has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeFailure,
    testing::Values(
        FailureCase{"engine_error", std::make_exception_ptr(EngineError("no_audio", "/a/b.png")), "no_audio",
                    "/a/b.png"},
        FailureCase{"out_of_space", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")),
                    "disk", "No space left on device"},
        FailureCase{"out_of_space_from_filesystem",
                    std::make_exception_ptr(std::filesystem::filesystem_error(
                        "cannot create directories", "/full/work", std::error_code(ENOSPC, std::system_category()))),
                    "disk", "No space left on device"},
        FailureCase{"other_system_error",
                    std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "launch /no/ffmpeg")),
                    "unexpected",
                    "Error Domain=POSIX Code=2 \"No such file or directory\" (launch /no/ffmpeg: No such file or directory)"},
        FailureCase{"system_error_without_context",
                    std::make_exception_ptr(std::system_error(EACCES, std::generic_category())), "unexpected",
                    "Error Domain=POSIX Code=13 \"Permission denied\""},
        FailureCase{"described_error", std::make_exception_ptr(std::runtime_error("unknownExtension(\"bin\")")),
                    "unexpected", "unknownExtension(\"bin\")"},
        FailureCase{"not_an_exception", std::make_exception_ptr(42), "unexpected", "unknown failure"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

}  // namespace
