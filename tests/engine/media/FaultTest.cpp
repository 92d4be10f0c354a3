// Faults at every stage of a `process` run, with the system's ffmpeg: SIGTERM
// while each stage works, and a full disk at each file the run writes. The
// host must see status 143 and no further event for the first, one "disk"
// error for the second, and in both cases find every file finished before
// the fault as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/EngineRuns.h"
#include "engine/pipeline/WavFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using enginetest::json;
using enginetest::outline;
using enginetest::tinyWeights;
using testsupport::TempDir;

constexpr int kSampleRate = 48000;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * double(i)));
  return samples;
}

// The run's input: the tone as a mono float WAV, or with a test picture in
// Matroska. Either way ffmpeg extracts the tone sample for sample, so a whole
// "original.wav" holds exactly these samples.
std::string makeInput(const TempDir& dir, const std::vector<float>& samples, bool withPicture) {
  const std::string wav = dir.file("tone.wav");
  writeMonoWav(samples, wav);
  if (!withPicture) return wav;
  const std::string clip = dir.file("clip.mkv");
  const std::string seconds = std::to_string(double(samples.size()) / kSampleRate);
  testsupport::makeMedia({"-i", wav, "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + seconds, "-map",
                          "1:v", "-map", "0:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "copy", clip});
  return clip;
}

// The system's ffmpeg behind a script that notes the process id of each run
// (its own, which exec hands on to ffmpeg). A run whose arguments mention
// `paced` reads its first input at the input's own pace ("-re"), so that it
// lasts as long as its media and a signal surely finds it working.
class RecordingTool {
 public:
  RecordingTool(const TempDir& dir, const std::string& paced) : directory_(dir.file("tool")) {
    fs::create_directory(directory_);
    testsupport::writeFile(directory_ + "/pace", paced);
    testsupport::writeFile(path(),
                           "#!/bin/sh\n"
                           "here=$(dirname \"$0\")\n"
                           "echo $$ >> \"$here/runs\"\n"
                           "pace=$(cat \"$here/pace\")\n"
                           "[ -n \"$pace\" ] || exec /usr/bin/ffmpeg \"$@\"\n"
                           "case \"$*\" in *\"$pace\"*) ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac\n"
                           "count=$#\n"
                           "paced=\n"
                           "for argument in \"$@\"; do\n"
                           "  if [ \"$argument\" = -i ] && [ -z \"$paced\" ]; then set -- \"$@\" -re; paced=1; fi\n"
                           "  set -- \"$@\" \"$argument\"\n"
                           "done\n"
                           "shift \"$count\"\n"
                           "exec /usr/bin/ffmpeg \"$@\"\n");
    chmod(path().c_str(), 0755);
  }

  std::string path() const { return directory_ + "/ffmpeg"; }

  std::vector<pid_t> runs() const {
    std::vector<pid_t> ids;
    std::ifstream list(directory_ + "/runs");
    for (pid_t id = 0; list >> id;) ids.push_back(id);
    return ids;
  }

 private:
  std::string directory_;
};

// Gone, or dead and waiting to be reaped by whoever inherited it.
bool isRunning(pid_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto state = line.find(") ");
  return state != std::string::npos && line.at(state + 2) != 'Z';
}

bool allGoneWithin(const std::vector<pid_t>& ids, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool anyRunning = false;
    for (pid_t id : ids) anyRunning = anyRunning || isRunning(id);
    if (!anyRunning) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

template <typename Condition>
bool becomesTrue(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::map<std::string, std::string> snapshot(const std::string& work, const std::vector<std::string>& names) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names) files[name] = testsupport::readFile(work + "/" + name);
  return files;
}

// The extracted track holds the input's samples, the enhanced one as many,
// and the stereo file for the video export all of its frames (24-bit stereo).
void expectWhole(const std::string& work, const std::vector<std::string>& names, const std::vector<float>& samples) {
  for (const std::string& name : names) {
    const std::string path = work + "/" + name;
    if (name == "original.wav") {
      EXPECT_EQ(readMonoWav(path), samples);
    } else if (name == "after.wav") {
      EXPECT_EQ(readMonoWav(path).size(), samples.size());
    } else {
      EXPECT_GE(fs::file_size(path), 6 * samples.size()) << name;
    }
  }
}

std::vector<std::string> processArguments(const std::string& input, const std::string& work,
                                          const std::string& weights, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {testsupport::enginePath(), "process", "--input", input, "--work-dir", work,
                                   "--weights",                weights};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

struct TerminationCase {
  const char* stage;
  std::vector<std::string> options;
  double seconds;        // of the input
  bool withPicture;      // input with a picture, for a video export
  std::string paced;     // the tool runs to pace, by a part of their arguments
  bool stuckWeights;     // weights behind a pipe that no one writes: the load waits
  std::string trigger;   // the start of the event outline after which SIGTERM goes
  std::size_t toolRuns;  // runs started by then, the probe's included
  std::vector<std::string> later;  // outline starts that may come before the signal lands
  std::vector<std::string> kept;   // work files finished by then
};

void PrintTo(const TerminationCase& c, std::ostream* os) { *os << c.stage; }

class TerminationAtEachStage : public testing::TestWithParam<TerminationCase> {};

TEST_P(TerminationAtEachStage, ExitsWith143StopsTheToolAndKeepsTheWorkFiles) {
  const TerminationCase& c = GetParam();
  TempDir dir;
  const std::vector<float> samples = tone(c.seconds);
  const std::string input = makeInput(dir, samples, c.withPicture);
  RecordingTool tool(dir, c.paced);
  std::string weights = tinyWeights();
  if (c.stuckWeights) {
    weights = dir.file("stuck.safetensors");
    ASSERT_EQ(mkfifo(weights.c_str(), 0600), 0);
  }
  const std::string work = dir.file("W");
  testsupport::BackgroundCommand engine(processArguments(input, work, weights, c.options),
                                        {{"QUIETLARK_FFMPEG", tool.path()}, {"OMP_NUM_THREADS", "2"}},
                                        {"QUIETLARK_WEIGHTS"});

  const bool triggered = engine.readUntil([&](const std::string& line) {
    return !line.empty() && startsWith(outline({json::parse(line)}).at(0), c.trigger);
  });
  const bool toolStarted = becomesTrue([&] { return tool.runs().size() >= c.toolRuns; });
  // The runner holds the child a moment after the script has noted itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto finished = snapshot(work, c.kept);
  engine.signal(SIGTERM);
  const testsupport::CommandResult result = engine.finish();
  ASSERT_TRUE(triggered) << result.out << result.err;
  ASSERT_TRUE(toolStarted) << result.out;

  EXPECT_EQ(result.status, 143) << result.out << result.err;
  const std::vector<std::string> events = outline(testsupport::parseEvents(result.out));
  bool afterTrigger = false;
  for (const std::string& event : events) {
    EXPECT_NE(event, "error") << result.out;
    EXPECT_NE(event, "done") << result.out;
    if (afterTrigger) {
      bool allowed = false;
      for (const std::string& start : c.later) allowed = allowed || startsWith(event, start);
      EXPECT_TRUE(allowed) << event << " came after " << c.trigger;
    }
    afterTrigger = afterTrigger || startsWith(event, c.trigger);
  }
  EXPECT_TRUE(allGoneWithin(tool.runs(), std::chrono::seconds(10))) << "an ffmpeg outlived the engine";
  for (const auto& [name, bytes] : finished) {
    EXPECT_EQ(testsupport::readFile(work + "/" + name), bytes) << name << " changed";
  }
  expectWhole(work, c.kept, samples);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("_quietlark"), std::string::npos)
        << entry.path() << " is left of an unfinished result";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TerminationAtEachStage,
    testing::Values(
        TerminationCase{"extraction", {"--export", "none"}, 20, false, "original.wav", false, "stage:extract", 2, {}, {}},
        TerminationCase{"tempo_change",
                        {"--speed", "0.5", "--export", "none"},
                        20,
                        false,
                        "before.wav",
                        false,
                        "stage:speed",
                        3,
                        {},
                        {"original.wav"}},
        TerminationCase{"loading", {"--export", "none"}, 1, false, "", true, "stage:load", 2, {}, {"original.wav"}},
        TerminationCase{"enhancement",
                        {"--export", "none"},
                        60,
                        false,
                        "",
                        false,
                        "progress:clean:0/",
                        2,
                        {"progress:clean:"},
                        {"original.wav"}},
        TerminationCase{"export",
                        {"--export", "video"},
                        3,
                        true,
                        "_quietlark.mp4",
                        false,
                        "stage:export",
                        3,
                        {"progress:export"},
                        {"original.wav", "after.wav", "clean_stereo.wav"}}),
    [](const auto& testCase) { return std::string(testCase.param.stage); });

struct DiskCase {
  const char* file;  // the file that meets the full disk
  bool outputOnDisk;  // the small disk holds the output directory, else the work directory
  const char* size;
  std::vector<std::string> options;
  bool withPicture;
  std::string lastStage;  // the outline entry before the error (export progress aside)
  std::vector<std::string> kept;  // work files written whole before
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.file; }

class FullDiskAtEachFile : public testing::TestWithParam<DiskCase> {};

// One second of sound: "original.wav" and "after.wav" take 47 pages of 4 KiB
// each, "before.wav" at half the speed 94, the stereo result 71. Each disk
// holds what comes before its file and not the file itself.
TEST_P(FullDiskAtEachFile, IsADiskErrorAndLeavesTheFinishedFiles) {
  const DiskCase& c = GetParam();
  TempDir dir;
  const std::vector<float> samples = tone(1.0);
  const std::string input = makeInput(dir, samples, c.withPicture);
  const std::string inputBytes = testsupport::readFile(input);
  const std::string work = dir.file("W");
  const std::string output = dir.file("out");
  fs::create_directories(work);
  fs::create_directories(output);
  testsupport::TinyDisk disk(c.outputOnDisk ? output : work, c.size);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";

  std::vector<std::string> argv = processArguments(input, work, tinyWeights(), c.options);
  argv.insert(argv.end(), {"--output-dir", output});
  const testsupport::CommandResult result =
      testsupport::runCommand(argv, {{"OMP_NUM_THREADS", "2"}}, {"QUIETLARK_WEIGHTS", "QUIETLARK_FFMPEG"});

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // A result is whole or not there: the full disk leaves no part of one.
  EXPECT_TRUE(fs::is_empty(output)) << "a part of the result was left in " << output;
  const std::vector<json> events = testsupport::parseEvents(result.out);
  ASSERT_FALSE(events.empty()) << result.err;
  EXPECT_EQ(events.back(), (json{{"event", "error"}, {"code", "disk"}, {"detail", "No space left on device"}}));
  std::vector<std::string> names = outline(events);
  names.pop_back();
  if (!names.empty() && names.back() == "progress:export") names.pop_back();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), c.lastStage) << result.out;
  EXPECT_EQ(testsupport::readFile(input), inputBytes);
  expectWhole(work, c.kept, samples);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullDiskAtEachFile,
    testing::Values(DiskCase{"original_wav", false, "64k", {"--export", "none"}, false, "stage:extract", {}},
                    DiskCase{"before_wav",
                             false,
                             "256k",
                             {"--speed", "0.5", "--export", "none"},
                             false,
                             "stage:speed",
                             {"original.wav"}},
                    DiskCase{"after_wav", false, "240k", {"--export", "none"}, false, "progress:clean:1/1",
                             {"original.wav"}},
                    DiskCase{"clean_stereo_wav", false, "440k", {"--export", "video"}, true, "stage:export",
                             {"original.wav", "after.wav"}},
                    DiskCase{"stereo_result", true, "64k", {"--export", "audio"}, false, "stage:export",
                             {"original.wav", "after.wav"}},
                    DiskCase{"video_result", true, "16k", {"--export", "video"}, true, "stage:export",
                             {"original.wav", "after.wav", "clean_stereo.wav"}}),
    [](const auto& testCase) { return std::string(testCase.param.file); });

}  // namespace
