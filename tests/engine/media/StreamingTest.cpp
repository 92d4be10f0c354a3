// `process` and `mix` work a block at a time: the work files and the result
// of a run over several chunks must be those of the whole-buffer pipeline,
// which this test computes itself from the run's extracted track (the tempo
// change by ffmpeg, the network in this process, the cross-fade over whole
// accumulators, the clamp, the blend and the stereo file each in one piece).
// A SIGTERM or a full disk in the middle of the stream leaves no part of a
// file, only what was whole before.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <ATen/Parallel.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/chunks/ChunkedRun.h"
#include "core/Enhancer.h"
#include "core/ResidualLevel.h"
#include "engine/pipeline/Media.h"
#include "engine/pipeline/platform/SoundFile.h"
#include "engine/media/EngineRuns.h"
#include "engine/pipeline/WavFile.h"
#include "engine/tool/AudioSteps.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using enginetest::json;
using enginetest::outline;
using enginetest::runEngine;
using enginetest::tinyWeights;
using testsupport::TempDir;

constexpr int kSampleRate = 48000;
constexpr int kEngineThreads = 2;  // runEngine's OMP_NUM_THREADS

// A tone with an uneven noise on it, loud enough in places for the clamp.
std::vector<float> noisyTone(std::size_t count) {
  std::vector<float> samples(count);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    samples[i] = 0.8f * static_cast<float>(std::sin(0.031 * double(i))) + 0.3f * noise;
  }
  return samples;
}

std::string writeInput(const TempDir& dir, std::size_t count) {
  const std::string path = dir.file("talk.wav");
  writeMonoWav(noisyTone(count), path);
  return path;
}

// The enhancer's whole-buffer join: every chunk weighted into accumulators as
// long as the track, divided at the end.
std::vector<float> wholeBufferEnhance(const std::vector<float>& dry) {
  setenv("OMP_NUM_THREADS", std::to_string(kEngineThreads).c_str(), 1);
  at::set_num_threads(kEngineThreads);
  const Enhancer enhancer(tinyWeights(), at::kFloat, 1.25, 0.75);
  const ChunkLayout layout = chunkLayout(1.25, 0.75, kSampleRate);
  const auto n = static_cast<std::int64_t>(dry.size());
  const std::int64_t count = chunkCount(n, layout);
  if (count == 1) return enhancer.enhanceChunk(dry.data(), dry.size());
  const std::vector<float> window = crossFadeWindow(layout.length);
  std::vector<float> acc(dry.size(), 0.0f);
  std::vector<float> wsum(dry.size(), 0.0f);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto start = static_cast<std::size_t>(chunkStart(i, count, n, layout));
    std::vector<float> chunk = enhancer.enhanceChunk(dry.data() + start, window.size());
    evenResidualLevel(dry.data() + start, chunk);  // a joined chunk's noise floor, evened before the fade
    for (std::size_t j = 0; j < window.size(); ++j) {
      acc[start + j] += chunk[j] * window[j];
      wsum[start + j] += window[j];
    }
  }
  for (std::size_t j = 0; j < acc.size(); ++j) acc[j] /= wsum[j];
  return acc;
}

std::vector<float> clamped(std::vector<float> samples) {
  for (float& s : samples) s = std::fmax(std::fmin(s, 1.0f), -1.0f);
  return samples;
}

// The stereo result as one write of every frame.
std::string stereoBytes(const TempDir& dir, const std::vector<float>& blend) {
  std::vector<float> frames(2 * blend.size());
  for (std::size_t i = 0; i < blend.size(); ++i) frames[2 * i] = frames[2 * i + 1] = clamped({blend[i]})[0];
  const std::string path = dir.file("expected_stereo.wav");
  SoundFile::WavWriter file(path, 2, kSampleRate, SoundFile::SampleFormat::pcm24);
  file.write(frames.data(), blend.size());
  file.close();
  return testsupport::readFile(path);
}

std::vector<std::string> partFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
  }
  return names;
}

struct SpeedCase {
  const char* name;
  double speed;
  std::size_t samples;  // of the input
  std::int64_t chunks;  // of the dry track
};

class StreamedRunEqualsWholeBuffers : public testing::TestWithParam<SpeedCase> {};

TEST_P(StreamedRunEqualsWholeBuffers, WorkFilesAndResultsBitForBit) {
  const SpeedCase& c = GetParam();
  TempDir dir;
  const std::string input = writeInput(dir, c.samples);
  const std::string work = dir.file("W");
  const std::string out = dir.file("out");
  fs::create_directories(out);
  const std::string speed = std::to_string(c.speed);
  const auto processed = runEngine({"process", "--input", input, "--work-dir", work, "--weights", tinyWeights(),
                                    "--speed", speed, "--mix", "0.5", "--export", "audio", "--output-dir", out});
  ASSERT_EQ(processed.result.status, 0) << processed.result.out << processed.result.err;

  // The dry track: the extracted one, or ffmpeg's tempo change of it padded
  // or cut to the target length.
  const std::vector<float> original = readMonoWav(work + "/original.wav");
  ASSERT_EQ(original.size(), c.samples);
  std::vector<float> dry = original;
  std::string dryName = "original.wav";
  if (c.speed != 1.0) {
    changeTempo(work + "/original.wav", dir.file("tempo.wav"), c.speed);
    dry = readMonoWav(dir.file("tempo.wav"));
    dry.resize(static_cast<std::size_t>(std::nearbyint(static_cast<double>(original.size()) / c.speed)), 0.0f);
    dryName = "before.wav";
    EXPECT_EQ(testsupport::readFile(work + "/before.wav"), [&] {
      writeMonoWav(dry, dir.file("expected_before.wav"));
      return testsupport::readFile(dir.file("expected_before.wav"));
    }()) << "before.wav";
  }
  EXPECT_EQ(processed.events.back().at("before"), work + "/" + dryName);
  const std::vector<std::string> names = outline(processed.events);
  EXPECT_NE(std::find(names.begin(), names.end(),
                      "progress:clean:" + std::to_string(c.chunks) + "/" + std::to_string(c.chunks)),
            names.end());

  const std::vector<float> enhanced = clamped(wholeBufferEnhance(dry));
  writeMonoWav(enhanced, dir.file("expected_after.wav"));
  EXPECT_EQ(testsupport::readFile(work + "/after.wav"), testsupport::readFile(dir.file("expected_after.wav")))
      << "after.wav";
  const std::string output = processed.events.back().at("output");
  EXPECT_EQ(testsupport::readFile(output), stereoBytes(dir, Media::mixTracks(dry, enhanced, 0.5))) << output;

  // `mix` at another ratio from the same work files.
  const auto mixed = runEngine({"mix", "--input", input, "--work-dir", work, "--speed", speed, "--mix", "0.25",
                                "--export", "audio", "--output-dir", out});
  ASSERT_EQ(mixed.result.status, 0) << mixed.result.out << mixed.result.err;
  EXPECT_EQ(testsupport::readFile(mixed.events.back().at("output")),
            stereoBytes(dir, Media::mixTracks(dry, enhanced, 0.25)));
  EXPECT_TRUE(partFiles(work).empty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, StreamedRunEqualsWholeBuffers,
                         testing::Values(SpeedCase{"speed_1", 1.0, 158407, 4},
                                         SpeedCase{"speed_0_8", 0.8, 158407, 5}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

std::vector<std::string> processArguments(const std::string& input, const std::string& work) {
  return {testsupport::enginePath(), "process", "--input", input, "--work-dir", work, "--weights", tinyWeights(),
          "--export", "none"};
}

TEST(StreamedRun, SigtermMidStreamLeavesTheEarlierEnhancedTrackAndNoPart) {
  TempDir dir;
  const std::string work = dir.file("W");
  const auto first = runEngine({"process", "--input", writeInput(dir, 30000), "--work-dir", work, "--weights",
                                tinyWeights(), "--export", "none"});
  ASSERT_EQ(first.result.status, 0) << first.result.out;
  const std::string earlier = testsupport::readFile(work + "/after.wav");

  TempDir longer;
  testsupport::BackgroundCommand engine(processArguments(writeInput(longer, 10 * kSampleRate), work),
                                        {{"OMP_NUM_THREADS", "2"}}, {"QUIETLARK_WEIGHTS", "QUIETLARK_FFMPEG"});
  // Three chunks' worth of the enhanced track have gone to the file by now.
  const bool midStream = engine.readUntil([](const std::string& line) {
    const json event = json::parse(line);
    return event.at("event") == "progress" && event.value("done", 0) == 4;
  });
  engine.signal(SIGTERM);
  const testsupport::CommandResult result = engine.finish();
  ASSERT_TRUE(midStream) << result.out << result.err;
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(testsupport::readFile(work + "/after.wav"), earlier);
  EXPECT_EQ(readMonoWav(work + "/original.wav").size(), std::size_t{10 * kSampleRate});
  EXPECT_TRUE(partFiles(work).empty());
}

TEST(StreamedRun, FullDiskMidStreamIsADiskErrorAndLeavesNoPartOfTheEnhancedTrack) {
  TempDir dir;
  const std::string input = writeInput(dir, 3 * kSampleRate);  // four chunks
  const std::string work = dir.file("W");
  fs::create_directories(work);
  // "original.wav" takes 141 pages of 4 KiB; the enhanced track's first part
  // (45000 samples) does not fit beside it.
  testsupport::TinyDisk disk(work, "680k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const testsupport::CommandResult result = testsupport::runCommand(
      processArguments(input, work), {{"OMP_NUM_THREADS", "2"}}, {"QUIETLARK_WEIGHTS", "QUIETLARK_FFMPEG"});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::vector<json> events = testsupport::parseEvents(result.out);
  ASSERT_GE(events.size(), 2u) << result.out;
  EXPECT_EQ(events.back(), (json{{"event", "error"}, {"code", "disk"}, {"detail", "No space left on device"}}));
  EXPECT_EQ(outline(events).rbegin()[1].rfind("progress:clean:", 0), 0u) << result.out;
  EXPECT_EQ(readMonoWav(work + "/original.wav"), readMonoWav(input));
  EXPECT_FALSE(fs::exists(work + "/after.wav"));
  EXPECT_TRUE(partFiles(work).empty());
}

}  // namespace
