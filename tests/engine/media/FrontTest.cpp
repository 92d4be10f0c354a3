/*
 * Runs the built engine as a separate process and checks what it prints for wrong command lines
 * and for the probe command. The tests go through engine(), which puts the binary's path before
 * the arguments; standard output is then parsed into JSON events and checked together with the
 * exit status. Failures mostly share one shape, checked by expectError: status 1 and a single
 * error line. Media for the probe tests is made with ffmpeg in the fixture's temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TestSupport.h"

namespace {

// An empty list becomes "(none)", so a failure message still shows something for a run without
// arguments.
std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text.empty() ? "(none)" : text;
}

using testsupport::runCommand;

testsupport::CommandResult engine(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& env = {}) {
  // The variable is named in the last argument only when the test doesn't set it in env, so a test
  // that brings its own value, as the one for a tool that cannot start does, keeps it.
  std::vector<std::string> argv{testsupport::enginePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv, env, env.count("QUIETLARK_FFMPEG") ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"QUIETLARK_FFMPEG"});
}

// A run that failed: status 1, exactly one line on standard output, the error.
void expectError(const testsupport::CommandResult& result, const std::string& code, const std::string& detail) {
  EXPECT_EQ(result.status, 1);
  auto events = testsupport::parseEvents(result.out);
  // ASSERT rather than EXPECT, because events[0] below needs the element to exist.
  ASSERT_EQ(events.size(), 1u) << result.out;
  // The whole object is compared, so an additional key fails as well as a wrong value.
  EXPECT_EQ(events[0], (nlohmann::json{{"event", "error"}, {"code", code}, {"detail", detail}}));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << "one line, nothing else";
}

TEST(Engine, NoArgumentsIsAUsageErrorWithUsageTextOnStandardError) {
  auto result = engine({});
  expectError(result, "usage", "");
  EXPECT_NE(result.err.find("usage: quietlark_engine probe FILE"), std::string::npos);
}

struct BadCommandCase {
  std::vector<std::string> arguments;
  std::string code;
  std::string detail;
};

// Found by GoogleTest through the parameter's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const BadCommandCase& testCase, std::ostream* os) { *os << joinedArguments(testCase.arguments); }

class EngineBadCommand : public testing::TestWithParam<BadCommandCase> {};

TEST_P(EngineBadCommand, EndsWithOneErrorEvent) {
  expectError(engine(GetParam().arguments), GetParam().code, GetParam().detail);
}

// The command name is case-sensitive ("Probe" is refused), and text that is no number counts as
// the speed "nan". With speed 200 and mix 3 both out of range, the one error names the speed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineBadCommand,
    testing::Values(BadCommandCase{{"Probe", "--input", "a.mp4"}, "usage", "Probe"},
                    BadCommandCase{{"probe", "a.mp4", "b.mp4"}, "usage", "b.mp4"},
                    BadCommandCase{{"process", "--speed"}, "usage", "--speed"},
                    BadCommandCase{{"process", "--speed", "fast"}, "bad_speed", "nan"},
                    BadCommandCase{{"process", "--speed", "200", "--mix", "3"}, "bad_speed", "200.0"},
                    BadCommandCase{{"mix", "--mix", "1.5"}, "bad_mix", "1.5"},
                    BadCommandCase{{"mix", "--export", "none"}, "usage", "none"},
                    BadCommandCase{{"process", "--export", "mp3"}, "usage", "mp3"}));

class EngineProbe : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return directory_.file(name); }
  testsupport::TempDir directory_;
};

TEST_F(EngineProbe, PrintsExactlyTheFactsLine) {
  // The name begins with "-" and has spaces and non-ASCII letters: it must
  // still reach ffmpeg as the file it names.
  std::string clip = path("-talk – été.mp4");
  testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1.5", "-f", "lavfi", "-i",
                          "sine=duration=1.5", "-c:v", "libx264", "-c:a", "aac", "-shortest", "file:" + clip});
  auto result = engine({"probe", clip});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  auto events = testsupport::parseEvents(result.out);
  ASSERT_EQ(events.size(), 1u) << result.out;
  EXPECT_EQ(events[0]["event"], "probe");
  // The tolerance is a little more than one picture at 25 per second, 0.04 s, as stream ends need
  // not fall on the same instant.
  EXPECT_NEAR(events[0]["duration"].get<double>(), 1.5, 0.05);
  EXPECT_EQ(events[0]["has_audio"], true);
  EXPECT_EQ(events[0]["has_video"], true);
  // The four keys are event, duration, has_audio and has_video; a fifth would break the exact
  // form.
  EXPECT_EQ(events[0].size(), 4u);
  EXPECT_EQ(result.err, "");
}

TEST_F(EngineProbe, AudioOnlyViaTheInputFlagIgnoresOtherValues) {
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1", path("tone.wav")});
  // The same "mp3" is a usage error for process, so status 0 shows that probe doesn't judge values
  // it has no use for.
  auto result = engine({"probe", "--input", path("tone.wav"), "--speed", "500", "--export", "mp3"});
  EXPECT_EQ(result.status, 0);
  auto events = testsupport::parseEvents(result.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["has_video"], false);
}

TEST_F(EngineProbe, EachProbeFailureIsOneErrorEvent) {
  testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-c:v", "libx264", path("mute.mp4")});
  testsupport::writeFile(path("notes.txt"), "not media\n");
  expectError(engine({"probe", path("gone.mp4")}), "missing_file", path("gone.mp4"));
  expectError(engine({"probe", path("mute.mp4")}), "no_audio", path("mute.mp4"));
  // The detail carries the tool's own message, so this case looks for a part of it instead of
  // using expectError, which needs the full text.
  auto unreadable = engine({"probe", path("notes.txt")});
  EXPECT_EQ(unreadable.status, 1);
  auto events = testsupport::parseEvents(unreadable.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["code"], "unreadable");
  EXPECT_NE(events[0]["detail"].get<std::string>().find("Invalid data"), std::string::npos) << events[0];
  // A folder exists, so it counts as unreadable and not as missing_file.
  EXPECT_EQ(testsupport::parseEvents(engine({"probe", directory_.path()}).out).at(0)["code"], "unreadable");
}

TEST_F(EngineProbe, ToolThatCannotStartIsUnexpected) {
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1", path("tone.wav")});
  // Nothing was created under this name, so starting the tool fails with the system's "No such
  // file or directory".
  auto result = engine({"probe", path("tone.wav")}, {{"QUIETLARK_FFMPEG", path("no-ffmpeg")}});
  EXPECT_EQ(result.status, 1);
  auto events = testsupport::parseEvents(result.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["code"], "unexpected");
  EXPECT_NE(events[0]["detail"].get<std::string>().find("No such file or directory"), std::string::npos);
}

}  // namespace
