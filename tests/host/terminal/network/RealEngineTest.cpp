// quietlark with the real engine beside it and a small generated network:
// the terminal's bars, plain lines with a failing file in the batch, Ctrl-C
// during the enhancement, and a remix of what a clean kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/HostTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using hosttest::lines;
using hosttest::occurrences;
using testsupport::CommandResult;
using testsupport::TempDir;

// The engine's 30 blocks with a handful of channels: every layer runs, a
// chunk takes about a second.
const std::string& smallWeights() {
  // The statics are built once, on the first call, and directory comes first because the
  // initialiser of path writes into it. As a static it belongs to no single test, so later tests
  // in this process reuse the same weights file.
  static const TempDir directory;
  static const std::string path = [] {
    const std::string file = directory.file("small.safetensors");
    const CommandResult made = testsupport::runCommand(
        {QUIETLARK_MAKE_WEIGHTS_PATH, "--output", file, "--seed", "7", "--c1", "8", "--cd", "6", "--cu", "4", "--co",
         "2", "--d", "24", "--k", "4", "--r", "3", "--blocks", "30"});
    // The lambda returns a string, so a fatal ASSERT, which needs a void function, can't be used
    // here. After a failure the path is still returned and kept, and generation is not tried
    // again.
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// and, through environment(), its own empty cache. workDirectory() and runFolder() rely on that
// when they expect exactly one entry.
class RealEngine : public testing::Test {
 protected:
  // A clip of speech-like noise with a picture.
  std::string clip(const std::string& name, double seconds) const {
    // std::to_string writes six decimals, so 1.5 becomes "1.500000". Noise and picture share this
    // text and so ask for the same duration.
    const std::string length = std::to_string(seconds);
    const std::string noise = "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=" + length;
    const std::string picture = "testsrc2=size=128x96:rate=10:duration=" + length;
    testsupport::makeMedia({"-f", "lavfi", "-i", noise, "-f", "lavfi", "-i", picture, "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest", directory.file(name)});
    return directory.file(name);
  }

  // A picture without sound.
  std::string silentClip(const std::string& name) const {
    testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=1", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", directory.file(name)});
    return directory.file(name);
  }

  // The cache is placed inside the test's directory, which is where workDirectory() looks for it
  // afterwards.
  std::map<std::string, std::string> environment() const {
    // Two threads: the network is small and the test suites run side by side.
    return {{"XDG_CACHE_HOME", directory.file("cache")}, {"OMP_NUM_THREADS", "2"}};
  }

  CommandResult run(const std::vector<std::string>& arguments) const {
    return hosttest::runHost(QUIETLARK_HOST_PATH, arguments, environment());
  }

  // The command starts with cd so that tests can pass bare names such as "talk.mp4", and the
  // terminal's first row can be compared with exactly that name.
  std::string terminalCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words{QUIETLARK_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return "cd " + directory.path() + " && " + hosttest::commandLine(environment(), words);
  }

  // The one work directory under the cache.
  std::string workDirectory() const {
    // This directory_iterator has no error_code, so a missing work folder throws and fails the
    // test rather than passing as an empty list.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory.file("cache/quietlark/work"))) found.push_back(entry);
    EXPECT_EQ(found.size(), 1u);
    // EXPECT lets the function go on after a wrong count, so the empty case must be handled before
    // found[0] is read.
    return found.empty() ? "" : found[0].string();
  }

  // The folder of the one finished clean in the work directory.
  std::string runFolder() const {
    std::vector<std::string> runs;
    for (const auto& entry : fs::directory_iterator(workDirectory())) {
      // Plain files beside the run folders are skipped, so only folders count towards the single
      // run expected below.
      if (entry.is_directory()) runs.push_back(entry.path().string());
    }
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? "" : runs[0];
  }

  // The first channel of any audio file, decoded by ffmpeg.
  std::vector<float> samples(const std::string& file) const {
    // Each call decodes to this same file, so the samples are copied into memory and returned; the
    // file itself only holds the latest decode.
    const std::string raw = directory.file("decoded.f32");
    // pan takes channel 0 as it is, without mixing in the others, and f32le writes bare samples
    // with no header, so the file size alone gives the sample count.
    testsupport::makeMedia({"-i", file, "-af", "pan=mono|c0=c0", "-f", "f32le", "-c:a", "pcm_f32le", raw});
    const std::string bytes = testsupport::readFile(raw);
    // Four bytes make one sample, so 192000 bytes give 48000 values. The division drops an
    // incomplete last sample, and the copy below is sized from values, so it never reads past the
    // end of bytes.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
  }

  TempDir directory;
};

TEST_F(RealEngine, TerminalShowsEachStageFinished) {
  clip("talk.mp4", 2.0);
  hosttest::TerminalSession terminal(directory,
                                     terminalCommand({"clean", "talk.mp4", "--weights", smallWeights()}));
  const std::string shown = terminal.waitFor("exit status", std::chrono::seconds(300));
  EXPECT_NE(shown.find("exit status 0"), std::string::npos) << shown;
  const std::vector<std::string> rows = lines(shown);
  // The file name and four stage rows are indexed below, up to rows[4], so a shorter screen has to
  // end the test here.
  ASSERT_GE(rows.size(), 5u) << shown;
  EXPECT_EQ(rows[0], "talk.mp4");
  // Labels are padded to 13 characters, the length of "extract sound", so the bars start in one
  // column. The order is the order of the rows.
  const std::vector<std::string> labels{"extract sound", "load model   ", "remove noise ", "write result "};
  for (size_t i = 0; i < labels.size(); ++i) {
    // regex_match must cover the whole row, and only # is allowed between the brackets, so a bar
    // with any unfilled part fails. Label 0 is matched against rows[1], since rows[0] is the file
    // name.
    EXPECT_TRUE(std::regex_match(rows[i + 1], std::regex("  " + labels[i] + " \\[#+\\] 100%  " + hosttest::timeTaken)))
        << rows[i + 1];
  }
  EXPECT_NE(shown.find("    -> " + directory.file("talk_quietlark.mp4")), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark.mp4")));
}

TEST_F(RealEngine, PipeGetsPlainLinesAndTheBatchGoesOnPastAFileWithoutSound) {
  const std::string talk = clip("talk.mp4", 1.5);
  const std::string silent = silentClip("silent.mp4");
  const std::string voice = clip("voice.mp4", 1.0);
  // The silent file stands between the two good ones, so the results for voice.mp4 show that the
  // batch went on after the failure.
  const CommandResult result = run({"clean", "--audio", "--weights", smallWeights(), talk, silent, voice});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // A pipe must get no escape byte at all, so neither colours nor cursor movements may appear in
  // standard output.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  const std::vector<std::string> shown = lines(result.out);
  for (const std::string& file : {talk, voice}) {
    // The "2 threads" in the third text comes from OMP_NUM_THREADS in environment(), so the two
    // must change together.
    for (const std::string words : {": extract sound", ": load model", ": remove noise on cpu (libtorch, 2 threads)",
                                     ": remove noise 100%", ": write result"}) {
      // Whole lines are compared and each must occur exactly once per file, so a repeated progress
      // line fails as surely as a missing one.
      EXPECT_EQ(std::count(shown.begin(), shown.end(), file + words), 1) << file + words << "\n" << result.out;
    }
    EXPECT_TRUE(fs::exists(directory.file(fs::path(file).stem().string() + "_quietlark.wav"))) << file;
  }
  EXPECT_NE(result.out.find(silent + ": failed\n"), std::string::npos) << result.out;
  // rfind with position 0 can only match at the start, so this checks that standard error begins
  // with the message, with nothing printed before it.
  EXPECT_EQ(result.err.rfind("quietlark: " + silent + ": there is no sound in this file\n    no_audio: ", 0), 0u)
      << result.err;
  EXPECT_EQ(shown.back(), "2 files done, 1 failed.");
}

TEST_F(RealEngine, CtrlCDuringTheEnhancementStopsTheEngine) {
  // Thirty seconds of sound leave enough work for the key press to arrive while noise removal is
  // still running; a short clip could finish first.
  clip("long.mp4", 30.0);
  clip("next.mp4", 1.0);
  hosttest::TerminalSession terminal(
      directory, terminalCommand({"clean", "long.mp4", "next.mp4", "--weights", smallWeights()}));
  // The wait for an ETA puts the interrupt after the progress display has begun, and the row
  // checked below confirms which stage was stopped.
  terminal.waitFor("ETA", std::chrono::seconds(300));
  terminal.press("C-c");
  const std::string shown = terminal.waitFor("exit status");
  EXPECT_NE(shown.find("exit status 130"), std::string::npos) << shown;
  // The pattern needs at least one dot after the # signs, so the bar must have been left
  // unfinished.
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\n  remove noise  \[#*\.+\] +\d+%  stopped)"))) << shown;
  EXPECT_NE(shown.find("  next.mp4: not started"), std::string::npos) << shown;

  // The engine is gone, and its half-done work with it: nothing appears later.
  const std::string work = workDirectory();
  // The pause gives a process that outlived the interrupt time to write something, which the three
  // checks below would then find.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(fs::is_empty(work)) << "no record and no run folder";
  EXPECT_FALSE(fs::exists(directory.file("long_quietlark.mp4")));
  EXPECT_FALSE(fs::exists(directory.file("next_quietlark.mp4")));
}

TEST_F(RealEngine, RemixBlendsAgainFromTheKeptWork) {
  const std::string talk = clip("talk.mp4", 1.5);
  const CommandResult clean = run({"clean", talk, "--speed", "1.25", "--audio", "--weights", smallWeights()});
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const std::string cleaned = directory.file("talk_quietlark_1.25x.wav");
  ASSERT_TRUE(fs::exists(cleaned));

  // Neither the speed nor the weights are passed: the remix has to take the speed from the kept
  // work, and it needs no network.
  const CommandResult remix = run({"remix", talk, "--mix", "0", "--audio", "--json"});
  ASSERT_EQ(remix.status, 0) << remix.out << remix.err;
  const std::vector<nlohmann::json> events = testsupport::parseEvents(remix.out);
  ASSERT_FALSE(events.empty());
  const nlohmann::json& done = events.back();
  ASSERT_EQ(done.at("event"), "done") << remix.out;
  // The name still carries 1.25x, and " 2" is added because the clean's own result already holds
  // the plain name.
  EXPECT_EQ(done.at("output"), directory.file("talk_quietlark_1.25x 2.wav"));
  EXPECT_EQ(done.at("before"), runFolder() + "/before.wav") << "the clean's speed finds its dry track";
  // Events without a stage fall back to "" and pass, so only one that names the clean stage fails.
  for (const nlohmann::json& event : events) EXPECT_NE(event.value("stage", ""), "clean") << "no network in a remix";

  // Mix 0 is the dry track alone, as 24-bit samples.
  const std::vector<float> dry = samples(done.at("before").get<std::string>());
  const std::vector<float> remixed = samples(done.at("output").get<std::string>());
  ASSERT_EQ(remixed.size(), dry.size());
  // A 24-bit step is 2^-23, about 1.2e-7, so 1e-6 allows roughly eight steps of rounding. The size
  // check above keeps both indexes in range.
  for (size_t i = 0; i < dry.size(); ++i) ASSERT_NEAR(remixed[i], dry[i], 1e-6) << i;
  // Without this, a clean that had changed nothing would also pass the comparison with the dry
  // track.
  EXPECT_NE(samples(cleaned), remixed);
}

}  // namespace
