#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace {

std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text.empty() ? "(none)" : text;
}

using testsupport::runCommand;

testsupport::CommandResult engine(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv{testsupport::enginePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(argv, env, env.count("QUIETLARK_FFMPEG") ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"QUIETLARK_FFMPEG"});
}

// A run that failed: status 1, exactly one line on standard output, the error.
void expectError(const testsupport::CommandResult& result, const std::string& code, const std::string& detail) {
  EXPECT_EQ(result.status, 1);
  auto events = testsupport::parseEvents(result.out);
  ASSERT_EQ(events.size(), 1u) << result.out;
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

void PrintTo(const BadCommandCase& testCase, std::ostream* os) { *os << joinedArguments(testCase.arguments); }

class EngineBadCommand : public testing::TestWithParam<BadCommandCase> {};

TEST_P(EngineBadCommand, EndsWithOneErrorEvent) {
  expectError(engine(GetParam().arguments), GetParam().code, GetParam().detail);
}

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
  EXPECT_NEAR(events[0]["duration"].get<double>(), 1.5, 0.05);
  EXPECT_EQ(events[0]["has_audio"], true);
  EXPECT_EQ(events[0]["has_video"], true);
  EXPECT_EQ(events[0].size(), 4u);
  EXPECT_EQ(result.err, "");
}

TEST_F(EngineProbe, AudioOnlyViaTheInputFlagIgnoresOtherValues) {
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1", path("tone.wav")});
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
  auto unreadable = engine({"probe", path("notes.txt")});
  EXPECT_EQ(unreadable.status, 1);
  auto events = testsupport::parseEvents(unreadable.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["code"], "unreadable");
  EXPECT_NE(events[0]["detail"].get<std::string>().find("Invalid data"), std::string::npos) << events[0];
  EXPECT_EQ(testsupport::parseEvents(engine({"probe", directory_.path()}).out).at(0)["code"], "unreadable");
}

TEST_F(EngineProbe, ToolThatCannotStartIsUnexpected) {
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1", path("tone.wav")});
  auto result = engine({"probe", path("tone.wav")}, {{"QUIETLARK_FFMPEG", path("no-ffmpeg")}});
  EXPECT_EQ(result.status, 1);
  auto events = testsupport::parseEvents(result.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["code"], "unexpected");
  EXPECT_NE(events[0]["detail"].get<std::string>().find("No such file or directory"), std::string::npos);
}

// The engine started in the background with standard output on a pipe.
class BackgroundEngine {
 public:
  BackgroundEngine(const std::vector<std::string>& arguments, const std::string& tool) {
    int ends[2];
    // Close-on-exec: only the copy on standard output reaches the engine, and
    // none leaks to the tools it starts.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<std::string> strings{testsupport::enginePath()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    setenv("QUIETLARK_FFMPEG", tool.c_str(), 1);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    unsetenv("QUIETLARK_FFMPEG");
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    output_ = ends[0];
    if (rc != 0) throw std::runtime_error("spawn");
  }
  ~BackgroundEngine() { close(output_); }

  void signal(int number) const { kill(pid_, number); }

  // Standard output to its end, then the exit status (128 + signal if killed).
  std::pair<std::string, int> finish() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
};

bool waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!testsupport::readFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// SIGTERM while the export's ffmpeg runs: the tool is asked to terminate, the
// engine ends with 143 and writes no error event. The stand-in tool answers
// the probe like ffmpeg and is slow for the export.
TEST(EngineTermination, StopsTheRunningToolAndExits143WithoutAnEvent) {
  testsupport::TempDir directory;
  std::string tool = directory.file("slow ffmpeg");
  testsupport::writeFile(
      tool,
      "#!/bin/sh\n"
      "dir=$(dirname \"$0\")\n"
      "if [ \"$3\" = -i ]; then\n"
      "  printf '  Duration: 00:00:01.00, start: 0\\n  Stream #0:0: Video: h264, yuv420p, 64x64, 25 fps\\n"
      "  Stream #0:1: Audio: aac, 48000 Hz\\n' >&2\n"
      "  exit 1\n"
      "fi\n"
      "trap 'echo terminated > \"$dir/marker\"; kill $sleeper; exit 143' TERM\n"
      "sleep 30 & sleeper=$!\n"
      "echo started > \"$dir/started\"\n"
      "wait $sleeper\n");
  chmod(tool.c_str(), 0755);
  std::string work = directory.file("work");
  std::filesystem::create_directory(work);
  for (const char* name : {"original.wav", "after.wav"}) {
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-ac", "1", "-c:a", "pcm_f32le",
                            work + "/" + name});
  }
  testsupport::writeFile(directory.file("clip.mp4"), "stands in for a video");

  BackgroundEngine run({"mix", "--input", directory.file("clip.mp4"), "--work-dir", work, "--export", "video"}, tool);
  bool started = waitForFile(directory.file("started"));
  run.signal(SIGTERM);
  auto [out, status] = run.finish();
  ASSERT_TRUE(started) << out;
  EXPECT_EQ(status, 143);
  EXPECT_EQ(out.find("\"error\""), std::string::npos) << out;
  EXPECT_TRUE(waitForFile(directory.file("marker")));
  EXPECT_TRUE(std::filesystem::exists(work + "/after.wav")) << "work files stay";
}

}  // namespace
