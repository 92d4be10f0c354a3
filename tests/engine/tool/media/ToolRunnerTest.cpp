/*
 * Runs runTool against shell scripts installed by FakeTool and checks the arguments it passes, the
 * progress fractions it reports, the diagnostics it returns and the errors it raises. A script
 * plays one behaviour of the tool, such as output split across writes, large streams or death by a
 * signal. Where the return value cannot show the result, the script leaves a file in its own
 * directory, which the test reads through tool.file(). The last test forks, because it has to end
 * a whole process with SIGTERM.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "engine/protocol/EngineError.h"
#include "engine/front/TerminationHandler.h"
#include "engine/tool/ToolRunner.h"
#include "engine/tool/media/FakeTool.h"

namespace {

// Collects the callback's values in order. The fraction is the reported microseconds over the
// duration: 250000 us of 2 s gives 0.125.
std::vector<double> fractionsReported(const std::string& script, double duration) {
  FakeTool tool(script);
  std::vector<double> fractions;
  runTool({"-i", "in.wav", "out.wav"}, "export_failed", [&](double f) { fractions.push_back(f); }, duration);
  return fractions;
}

struct ProgressCase {
  const char* title;
  std::string script;  // writes the progress report to standard output
  double duration;
  // Compared exactly and in order; an empty list means the callback must not be called.
  std::vector<double> fractions;
};

// GoogleTest finds this by its name and prints the title for a failing case instead of the
// struct's bytes.
void PrintTo(const ProgressCase& testCase, std::ostream* os) { *os << testCase.title; }

class ProgressReport : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressReport, BecomesFractions) {
  EXPECT_EQ(fractionsReported(GetParam().script, GetParam().duration), GetParam().fractions);
}

// In split_across_reads the pieces 50 and 0000 join to 500000 us, which is 0.5 of 1 s, so a
// partial line has to be kept until its newline comes. A last line without a newline is dropped,
// which leaves 0.1 alone. Values outside the range are clamped to 0 or 1, whereas text that does
// not parse, or a duration of zero, gives no call at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressReport,
    testing::Values(
        ProgressCase{"plain", "printf 'frame=1\\nout_time_us=250000\\nprogress=continue\\nout_time_us=1000000\\n'", 2.0,
                     {0.125, 0.5}},
        ProgressCase{"split_across_reads", "printf 'out_time_us=50'; sleep 0.2; printf '0000\\nout_'; sleep 0.2; printf 'time_us=1000000\\n'",
                     1.0, {0.5, 1.0}},
        ProgressCase{"not_available", "printf 'out_time_us=N/A\\nout_time_us=100000\\n'", 1.0, {0.1}},
        ProgressCase{"negative_is_zero", "printf 'out_time_us=-40000\\n'", 1.0, {0.0}},
        ProgressCase{"past_the_end_is_one", "printf 'out_time_us=9000000\\n'", 2.0, {1.0}},
        ProgressCase{"nan_is_zero", "printf 'out_time_us=nan\\n'", 1.0, {0.0}},
        ProgressCase{"trailing_space_does_not_parse", "printf 'out_time_us=5 \\n'", 1.0, {}},
        ProgressCase{"last_line_without_newline", "printf 'out_time_us=100000\\nout_time_us=200000'", 1.0, {0.1}},
        ProgressCase{"duration_zero", "printf 'out_time_us=100000\\n'", 0.0, {}},
        ProgressCase{"invalid_utf8_elsewhere", "printf 'title=\\377\\376\\nout_time_us=300000\\n'", 1.0, {0.3}}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// The caller's arguments arrive unchanged and last, spaces included; -y lets the tool overwrite an
// existing output without asking.
TEST(RunTool, PassesLeadingArgumentsThenProgressArgumentsThenTheCallers) {
  FakeTool tool("");
  runTool({"-i", "file:-in.wav", "out put.wav"}, "extract_failed", [](double) {}, 0.0);
  EXPECT_EQ(tool.passedArguments(),
            "-nostdin\n-hide_banner\n-y\n-progress\npipe:1\n-nostats\n-i\nfile:-in.wav\nout put.wav\n");
}

TEST(RunTool, WithoutCallbackPassesNoProgressArgumentsAndDrainsOutput) {
  // 256 KiB on standard output, more than a pipe holds: the run only ends if
  // the runner keeps reading it although nobody wants the progress.
  FakeTool tool("head -c 262144 /dev/zero");
  runTool({"-i", "a"}, "extract_failed", nullptr, 10.0);
  EXPECT_EQ(tool.passedArguments(), "-nostdin\n-hide_banner\n-y\n-i\na\n");
}

// The byte \377 becomes U+FFFD, which is EF BF BD in UTF-8. The run succeeds, so diagnostics are
// returned without a failure too.
TEST(RunTool, ReturnsStandardErrorWithInvalidBytesReplaced) {
  FakeTool tool("printf 'built with care\\n\\377 end\\n' >&2");
  EXPECT_EQ(runTool({}, "extract_failed", nullptr, 0.0), "built with care\n\xEF\xBF\xBD end\n");
}

TEST(RunTool, DrainsBothLargeStreamsAtOnce) {
  // Standard error is filled in the background while standard output is written. A runner that
  // read one stream to its end first would leave the other pipe full and both sides waiting. The
  // final wait keeps the script alive until both writers are done.
  FakeTool tool("head -c 1000000 /dev/zero | tr '\\0' a >&2 & head -c 1000000 /dev/zero; wait");
  EXPECT_EQ(runTool({}, "extract_failed", nullptr, 0.0).size(), 1000000u);
}

TEST(RunTool, StandardInputIsTheNullDevice) {
  // On the null device read fails at once with end of file; an inherited terminal would make the
  // script wait for input.
  FakeTool tool("if read -r line; then echo data; else echo eof; fi > \"$(dirname \"$0\")/stdin\"");
  runTool({}, "extract_failed", nullptr, 0.0);
  EXPECT_EQ(testsupport::readFile(tool.file("stdin")), "eof\n");
}

// Passes a code of its own, speed_failed, so the tests can see that the caller's code is the one
// raised.
std::optional<EngineError> failureOf(const std::string& script) {
  FakeTool tool(script);
  try {
    runTool({}, "speed_failed", nullptr, 0.0);
  } catch (const EngineError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(RunTool, FailureCarriesTheLastSixDiagnosticLines) {
  // Eight lines hold text; the blank ones are neither counted nor kept, so the last six run from
  // three to eight.
  auto error = failureOf("printf 'one\\ntwo\\n\\nthree\\nfour\\nfive\\nsix\\nseven\\neight\\n\\n\\n' >&2; exit 1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "speed_failed");
  EXPECT_EQ(error->detail, "three\nfour\nfive\nsix\nseven\neight");
}

TEST(RunTool, SilentFailureHasAnEmptyDetail) {
  auto error = failureOf("exit 3");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "speed_failed");
  EXPECT_EQ(error->detail, "");
}

TEST(RunTool, DeathBySignalIsAFailure) {
  // $$ is the script's own process id. A killed process has no exit status, yet what it wrote
  // before dying still becomes the detail.
  auto error = failureOf("echo dying >&2; kill -KILL $$");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail, "dying");
}

TEST(RunTool, PathsThatCannotBeLaunchedRaiseTheSystemError) {
  testsupport::TempDir directory;
  testsupport::writeFile(directory.file("not executable"), "#!/bin/sh\n");
  // Launch failures are system errors and not an EngineError with the caller's code. The second
  // file lacks the execute permission that FakeTool sets with chmod.
  for (const std::string& path : {directory.file("missing"), directory.file("not executable"), directory.path(),
                                  std::string()}) {
    setenv("QUIETLARK_FFMPEG", path.c_str(), 1);
    EXPECT_THROW(runTool({}, "extract_failed", nullptr, 0.0), std::system_error) << "path: '" << path << "'";
  }
  unsetenv("QUIETLARK_FFMPEG");
}

// The engine's own arrangement, in a forked copy of this process: the
// handler armed, a slow tool running. SIGTERM must reach the
// tool and end the process with 143.
TEST(RunTool, TerminationReachesTheRunningTool) {
  // The sleep runs in the background because a shell delays a trap until its foreground command
  // ends, while wait is interrupted at once. The started file is written after the trap is set, so
  // a signal sent once it appears finds the trap in place.
  FakeTool tool(
      "dir=$(dirname \"$0\")\n"
      "trap 'echo terminated > \"$dir/marker\"; kill $sleeper; exit 143' TERM\n"
      "sleep 30 & sleeper=$!\n"
      "echo started > \"$dir/started\"\n"
      "wait $sleeper");
  // The child inherits QUIETLARK_FFMPEG from the FakeTool above, and the handler is installed in
  // the child alone.
  pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    installTerminationHandler();
    runTool({}, "extract_failed", nullptr, 0.0);
    // Leaves without running destructors or the copied test runner. If the tool ended by itself,
    // this status of 0 would fail the check for 143.
    _exit(0);
  }
  // One deadline of ten seconds serves both polling loops, well short of the script's 30 s sleep.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testsupport::readFile(tool.file("started")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(engine, SIGTERM);
  int status = 0;
  waitpid(engine, &status, 0);
  // The engine must exit by itself with 128 + 15 = 143; a death by SIGTERM would make WIFEXITED
  // false.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  // The tool may write its marker after the engine has gone, so the file is polled for rather than
  // read once.
  while (testsupport::readFile(tool.file("marker")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testsupport::readFile(tool.file("marker")), "terminated\n");
}

}  // namespace
