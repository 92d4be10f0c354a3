#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

// SIGTERM at any moment of a run: the engine ends with exit status 143 (not
// by the signal itself), writes no event in answer, and leaves no tool
// running. The tool is a stand-in for ffmpeg that makes one of its runs last
// until it is told to stop, so that the moment of the signal is known.

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Which run of the stand-in tool lasts: the probe, or the one after it.
enum class SlowRun { probe, afterProbe };

struct TerminationCase {
  std::string name;
  std::vector<std::string> arguments;  // "@name" stands for a file of the test's directory
  SlowRun slow;
  bool onceToolRuns;                   // else 20 ms after the engine started
  std::vector<std::string> eventsBefore;
};

void PrintTo(const TerminationCase& testCase, std::ostream* os) { *os << testCase.name; }

// Answers the probe like ffmpeg (one second of picture and sound) unless the
// probe is the slow run; the slow run notes that it started, then waits,
// looking every 50 ms, until SIGTERM, which it notes too.
std::string writeStandInTool(const TempDir& dir, SlowRun slow) {
  const std::string path = dir.file("slow ffmpeg");
  const std::string probeAnswers = slow == SlowRun::probe ? "no" : "yes";
  testsupport::writeFile(
      path,
      "#!/bin/sh\n"
      "dir=$(dirname \"$0\")\n"
      "if [ \"$3\" = -i ] && [ " + probeAnswers + " = yes ]; then\n"
      "  printf '  Duration: 00:00:01.00, start: 0\\n  Stream #0:0: Video: h264, yuv420p, 64x64, 25 fps\\n"
      "  Stream #0:1: Audio: aac, 48000 Hz\\n' >&2\n"
      "  exit 1\n"
      "fi\n"
      "trap 'echo terminated > \"$dir/terminated\"; exit 143' TERM\n"
      "echo started > \"$dir/started\"\n"
      "while :; do sleep 0.05; done\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The work files of an earlier `process` run at speed 1, for `mix`.
void makeWorkFiles(const std::string& work) {
  fs::create_directory(work);
  for (const char* name : {"original.wav", "after.wav"}) {
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-ac", "1", "-c:a",
                            "pcm_f32le", work + "/" + name});
  }
}

std::vector<std::string> inDirectory(const std::vector<std::string>& arguments, const TempDir& dir) {
  std::vector<std::string> result;
  for (const std::string& argument : arguments) {
    result.push_back(argument.rfind('@', 0) == 0 ? dir.file(argument.substr(1)) : argument);
  }
  return result;
}

// Whether the process has SIGTERM blocked, from its main thread's "SigBlk"
// mask (hexadecimal, bit n - 1 for signal n).
bool blocksTermination(int process) {
  std::istringstream status(testsupport::readFile("/proc/" + std::to_string(process) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// 20 ms after the engine started. A machine so busy that it has not yet let
// the engine run its first instructions by then gets until 250 ms: the time
// the system takes to map the engine and its libraries is not the engine's,
// but an engine that loads large libraries before it guards itself (as one
// linked with the array library did, for a second) is still caught.
void waitForStartUp(const testsupport::BackgroundProcess& engine) {
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (!blocksTermination(engine.id()) && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> outline(const std::string& out) {
  std::vector<std::string> names;
  for (const auto& event : testsupport::parseEvents(out)) {
    std::string name = event.at("event").get<std::string>();
    names.push_back(event.contains("stage") ? name + ":" + event.at("stage").get<std::string>() : name);
  }
  return names;
}

class EngineTermination : public testing::TestWithParam<TerminationCase> {};

TEST_P(EngineTermination, ExitsWith143WithoutAnEventAndLeavesNoToolRunning) {
  const TerminationCase& testCase = GetParam();
  TempDir dir;
  const std::string tool = writeStandInTool(dir, testCase.slow);
  testsupport::writeFile(dir.file("clip.mp4"), "stands in for a video");
  makeWorkFiles(dir.file("work"));
  std::vector<std::string> argv{testsupport::enginePath()};
  for (const std::string& argument : inDirectory(testCase.arguments, dir)) argv.push_back(argument);

  testsupport::BackgroundProcess engine(argv, {{"QUIETLARK_FFMPEG", tool}});
  if (testCase.onceToolRuns) {
    ASSERT_TRUE(waitForFile(dir.file("started")));
  } else {
    waitForStartUp(engine);
  }
  engine.signal(SIGTERM);
  const testsupport::CommandResult result = engine.finish();

  EXPECT_EQ(result.signal, 0) << "ended by the signal itself";
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(outline(result.out), testCase.eventsBefore) << result.out;
  if (fs::exists(dir.file("started"))) {
    EXPECT_TRUE(waitForFile(dir.file("terminated"))) << "the running tool was not asked to stop";
  }
  EXPECT_EQ(testsupport::processesLeftMentioning(dir.path()), std::vector<int>{});
  EXPECT_TRUE(fs::exists(dir.file("work/after.wav"))) << "work files stay";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EngineTermination,
    testing::Values(
        TerminationCase{"process 20 ms after start",
                        {"process", "--input", "@clip.mp4", "--work-dir", "@work", "--weights", "@w.safetensors"},
                        SlowRun::probe,
                        false,
                        {}},
        TerminationCase{"during probe", {"probe", "@clip.mp4"}, SlowRun::probe, true, {}},
        TerminationCase{"during mix's export",
                        {"mix", "--input", "@clip.mp4", "--work-dir", "@work", "--export", "video"},
                        SlowRun::afterProbe,
                        true,
                        {"info", "stage:export"}}));

}  // namespace
