// What a person trying the engine runs into, one case a row: a failed or
// raced export, `mix` at a speed its work files were not made at, output
// folders that cannot take a result. Each row checks the exit status, the
// error's code and words, and every file left in the output folder.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/media/EngineRuns.h"
#include "engine/pipeline/WavFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using enginetest::json;
using enginetest::tinyWeights;
using testsupport::TempDir;

// A clip with a picture and a second of a tone, an output folder "out" and
// a work directory "W" beside it, and optionally a script in front of the
// system's ffmpeg.
struct Scene {
  TempDir dir;
  std::string clip = dir.file("clip.mkv");
  std::string out = dir.file("out");
  std::string work = dir.file("W");
  std::string tool;  // empty: the system's ffmpeg

  Scene() {
    fs::create_directories(out);
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1", "-f", "lavfi",
                            "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest", clip});
  }

  // `onExport` runs in the shell before the export's ffmpeg, with $out the
  // file it is told to write.
  void wrapExport(const std::string& onExport) {
    tool = dir.file("ffmpeg");
    testsupport::writeFile(tool, "#!/bin/sh\n"
                                 "for a; do out=${a#file:}; done\n"
                                 "case \"$*\" in *faststart*) " + onExport + " ;; esac\n"
                                 "exec /usr/bin/ffmpeg \"$@\"\n");
    chmod(tool.c_str(), 0755);
  }

  enginetest::EngineRun engine(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {testsupport::enginePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> env = {{"OMP_NUM_THREADS", "2"}};
    std::vector<std::string> unset = {"QUIETLARK_WEIGHTS"};
    if (tool.empty()) {
      unset.push_back("QUIETLARK_FFMPEG");
    } else {
      env["QUIETLARK_FFMPEG"] = tool;
    }
    enginetest::EngineRun run;
    run.result = testsupport::runCommand(argv, env, unset);
    run.events = testsupport::parseEvents(run.result.out);
    return run;
  }

  std::vector<std::string> process(const std::vector<std::string>& more) const {
    std::vector<std::string> argv = {"process", "--input", clip, "--work-dir", work, "--weights", tinyWeights(),
                                     "--output-dir", out};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  std::vector<std::string> mix(const std::vector<std::string>& more) const {
    std::vector<std::string> argv = {"mix", "--input", clip, "--work-dir", work, "--output-dir", out};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  std::vector<std::string> left() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(out, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Lays out the scene and gives the engine's command line.
using Arrange = std::function<std::vector<std::string>(Scene&)>;

struct UserCase {
  const char* name;
  Arrange arrange;
  int status;
  std::string code;        // of the error; empty for success
  std::string words;       // a part of the error's detail
  std::vector<std::string> left;  // the output folder's names afterwards
  std::vector<std::string> beforeError = {};  // outline entries the run must not reach
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

// A `process` at 1.5x whose work files a `mix` then takes.
void processedAtOneAndAHalf(Scene& s) {
  const auto run = s.engine(s.process({"--speed", "1.5", "--export", "none"}));
  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
}

// Mounts a read-only file system at the output folder; false when it cannot.
bool makeReadOnly(const std::string& folder) {
  return mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

const std::vector<UserCase>& userCases() {
  static const std::vector<UserCase> cases = {
      {"failed_video_export_leaves_no_result",
       [](Scene& s) {
         // What a muxer that refuses the picture does: the file is made, then abandoned.
         s.wrapExport(": > \"$out\"; echo 'Could not write header for output file' >&2; exit 1");
         return s.process({"--export", "video"});
       },
       1, "export_failed", "Could not write header", {}},
      {"a_name_taken_during_the_export_is_not_replaced",
       [](Scene& s) {
         s.wrapExport("echo theirs > \"$(dirname \"$out\")/clip_quietlark.mp4\"");
         return s.process({"--export", "video"});
       },
       0, "", "", {"clip_quietlark 2.mp4", "clip_quietlark.mp4"}},
      {"mix_at_speed_one_of_work_made_at_one_and_a_half",
       [](Scene& s) {
         processedAtOneAndAHalf(s);
         return s.mix({"--export", "audio"});
       },
       1, "bad_speed", "made at a speed of about 1.5, not 1", {}},
      {"mix_at_two_of_work_made_at_one_and_a_half",
       [](Scene& s) {
         processedAtOneAndAHalf(s);
         return s.mix({"--speed", "2", "--export", "video"});
       },
       1, "bad_speed", "made at a speed of about 1.5, not 2", {}},
      {"mix_at_the_speed_of_its_work",
       [](Scene& s) {
         processedAtOneAndAHalf(s);
         return s.mix({"--speed", "1.5", "--export", "audio"});
       },
       0, "", "", {"clip_quietlark_1.5x.wav"}},
      {"missing_output_folder_found_before_the_work",
       [](Scene& s) {
         fs::remove(s.out);
         return s.process({"--export", "audio"});
       },
       1, "export_failed", "does not exist", {}, {"stage:extract"}},
      {"output_folder_that_is_a_file",
       [](Scene& s) {
         fs::remove(s.out);
         testsupport::writeFile(s.out, "not a folder");
         return s.process({"--export", "audio"});
       },
       1, "export_failed", "is not a folder", {}, {"stage:extract"}},
      {"read_only_output_folder_found_before_the_work",
       [](Scene& s) {
         if (!makeReadOnly(s.out)) return std::vector<std::string>{};
         return s.process({"--export", "audio"});
       },
       1, "export_failed", "cannot be written to", {}, {"stage:extract"}},
      {"missing_output_folder_found_by_mix",
       [](Scene& s) {
         processedAtOneAndAHalf(s);
         fs::remove(s.out);
         return s.mix({"--speed", "1.5", "--export", "audio"});
       },
       1, "export_failed", "does not exist", {}, {"stage:export"}},
  };
  return cases;
}

class WhatAUserRunsInto : public testing::TestWithParam<UserCase> {};

TEST_P(WhatAUserRunsInto, EndsAsItShouldAndLeavesOnlyWholeResults) {
  const UserCase& c = GetParam();
  Scene scene;
  const std::vector<std::string> arguments = c.arrange(scene);
  if (HasFatalFailure()) return;
  if (arguments.empty()) GTEST_SKIP() << "cannot mount a read-only file system here";
  const auto run = scene.engine(arguments);
  umount2(scene.out.c_str(), MNT_DETACH);  // a read-only mount, if any

  EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
  ASSERT_FALSE(run.events.empty()) << run.result.err;
  const json& last = run.events.back();
  if (c.code.empty()) {
    EXPECT_EQ(last.at("event"), "done") << last;
  } else {
    EXPECT_EQ(last.at("event"), "error");
    EXPECT_EQ(last.value("code", ""), c.code) << last;
    EXPECT_NE(last.value("detail", "").find(c.words), std::string::npos) << last;
  }
  for (const std::string& stage : enginetest::outline(run.events)) {
    for (const std::string& unreached : c.beforeError) EXPECT_NE(stage, unreached) << run.result.out;
  }
  EXPECT_EQ(scene.left(), c.left);
  if (c.code.empty()) {
    EXPECT_EQ(last.at("output"), scene.out + "/" + c.left.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatAUserRunsInto, testing::ValuesIn(userCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The file that took the name during the export keeps its bytes.
TEST(ResultNames, AFileThatAppearedMeanwhileKeepsItsBytes) {
  Scene scene;
  scene.wrapExport("echo theirs > \"$(dirname \"$out\")/clip_quietlark.mp4\"");
  const auto run = scene.engine(scene.process({"--export", "video"}));
  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  EXPECT_EQ(testsupport::readFile(scene.out + "/clip_quietlark.mp4"), "theirs\n");
  EXPECT_GT(fs::file_size(scene.out + "/clip_quietlark 2.mp4"), 1000u);
}

}  // namespace

namespace {

struct PictureCase {
  const char* name;
  std::string input;               // file name: its extension picks the container ffmpeg writes
  std::vector<std::string> codec;  // ffmpeg's video and audio options for the input
  std::string result;              // the output's file name
  std::string resultCodec;         // its picture: the input's, copied, or a re-encode
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

std::string probeValue(const std::string& file, const std::string& entry) {
  return testsupport::runCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=" + entry, "-of", "default=noprint_wrappers=1:nokey=1", "file:" + file})
      .out;
}

class EveryCommonPicture : public testing::TestWithParam<PictureCase> {};

// The export at speed 1 copies a picture its container takes and re-encodes
// one it cannot (the container would refuse it after the whole network run).
TEST_P(EveryCommonPicture, EndsInAResultThatPlays) {
  const PictureCase& c = GetParam();
  TempDir dir;
  const std::string input = dir.file(c.input);
  std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                   "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1"};
  make.insert(make.end(), c.codec.begin(), c.codec.end());
  make.insert(make.end(), {"-shortest", input});
  testsupport::makeMedia(make);
  const std::string work = dir.file("W");
  fs::create_directories(work);
  writeMonoWav(std::vector<float>(48000, 0.1f), work + "/original.wav");
  writeMonoWav(std::vector<float>(48000, 0.2f), work + "/after.wav");

  const auto run = enginetest::runEngine({"mix", "--input", input, "--work-dir", work, "--export", "video"});
  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  const std::string output = dir.file(c.result);
  EXPECT_EQ(run.events.back().at("output"), output);
  EXPECT_EQ(probeValue(output, "codec_name"), c.resultCodec + "\n");
  const auto decoded = testsupport::runCommand({"/usr/bin/ffmpeg", "-v", "error", "-i", "file:" + output, "-f", "null", "-"});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err, "") << "the result does not decode cleanly";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EveryCommonPicture,
    testing::Values(
        PictureCase{"vp8_webm", "clip.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}, "clip_quietlark.mp4", "h264"},
        PictureCase{"vp9_webm", "clip.webm", {"-c:v", "libvpx-vp9", "-c:a", "libopus"}, "clip_quietlark.mp4", "vp9"},
        PictureCase{"av1_mkv", "clip.mkv", {"-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "libopus"},
                    "clip_quietlark.mp4", "av1"},
        PictureCase{"theora_ogv", "clip.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis"}, "clip_quietlark.mp4", "h264"},
        PictureCase{"mpeg2_mpg", "clip.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2"}, "clip_quietlark.mp4", "mpeg2video"},
        PictureCase{"mjpeg_avi", "clip.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, "clip_quietlark.mp4", "mjpeg"},
        PictureCase{"prores_mov", "clip.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, "clip_quietlark.mov", "prores"},
        // ProRes is ten-bit: re-encoded, it becomes HEVC Main 10.
        PictureCase{"prores_mkv", "clip.mkv", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, "clip_quietlark.mp4", "hevc"},
        PictureCase{"h264_m4v", "clip.m4v", {"-c:v", "libx264", "-c:a", "aac", "-f", "ipod"}, "clip_quietlark.m4v",
                    "h264"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

double peakDb(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return 20.0 * std::log10(std::max(peak, 1e-30f));
}

// Digital silence comes out silent, edges included, and so does a stretch of
// it before and after a sound: what the network puts out for no input is its
// floor, not the recording's.
TEST(SilenceInSilenceOut, AtTheEdgesAndAroundASound) {
  TempDir dir;
  constexpr std::size_t second = 48000;
  std::vector<float> quietThenTone(3 * second, 0.0f);
  for (std::size_t i = second; i < 2 * second; ++i) {
    quietThenTone[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  }
  const std::vector<std::vector<float>> inputs = {std::vector<float>(2 * second, 0.0f), quietThenTone};
  for (const std::vector<float>& samples : inputs) {
    const std::string input = dir.file("in.wav");
    const std::string work = dir.file("W");
    writeMonoWav(samples, input);
    const auto run = enginetest::runEngine(
        {"process", "--input", input, "--work-dir", work, "--weights", tinyWeights(), "--export", "audio"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::vector<float> enhanced = readMonoWav(work + "/after.wav");
    ASSERT_EQ(enhanced.size(), samples.size());
    // A frame of the analysis (40 ms) on either side of the sound may hold
    // some of it.
    const std::size_t reach = 1920;
    const bool toneInside = samples.size() == 3 * second;
    const std::size_t quietEnd = toneInside ? second - reach : samples.size();
    EXPECT_LT(peakDb(enhanced, 0, quietEnd), -80.0) << "before the sound";
    if (toneInside) {
      EXPECT_LT(peakDb(enhanced, 2 * second + reach, samples.size()), -80.0) << "after the sound";
      EXPECT_GT(peakDb(enhanced, second, 2 * second), -80.0) << "the sound itself comes through";
    }
    fs::remove_all(work);
    fs::remove(dir.file("in_quietlark.wav"));
  }
}

}  // namespace
