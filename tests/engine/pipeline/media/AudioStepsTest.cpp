/*
 * Runs the audio extraction and tempo steps on media that ffmpeg synthesises in a temporary
 * directory, then reads the work files back with readMonoWav. Pitch is judged by counting zero
 * crossings and length by counting samples, both on the assumption of 48 kHz output. Failures must
 * arrive as EngineError, with a code naming the step and a detail that says something about the
 * cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/protocol/EngineError.h"
#include "engine/pipeline/WavFile.h"
#include "engine/tool/AudioSteps.h"
#include "support/TestSupport.h"

using testsupport::makeMedia;
using testsupport::TempDir;

// ffmpeg's own work files through the engine's reader: extraction and tempo
// change on media made here.
namespace {

// Root mean square over [from, to). The range must not be empty, since the sum is divided by its
// length.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Zero crossings per second of a steady tone: twice its frequency.
double crossingsPerSecond(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  int crossings = 0;
  // Starts one past `from` because each sample is compared with the one before it. Zero counts as
  // positive, so -0.5, 0, 0.5 is one crossing and not two.
  for (std::size_t i = from + 1; i < to; ++i) {
    if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++crossings;
  }
  // The vector carries no sample rate, so 48000 is taken for granted; audio at another rate would
  // give a wrong frequency.
  return crossings * 48000.0 / static_cast<double>(to - from);
}

TEST(ExtractAudio, FirstStreamOfAStereoVideoBecomesOneChannelAt48k) {
  TempDir dir;
  const std::string input = dir.file("-talk.mov");  // a leading dash is still a file name
  // Two audio streams: the first (440 Hz, 44.1 kHz stereo) is the one taken.
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=2", "-f", "lavfi", "-i",
             "sine=frequency=1500:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a",
             "-map", "2:a", "-ac:a:0", "2", "-c:v", "libx264", "-c:a", "aac", "file:" + input});
  extractAudio(input, dir.file("original.wav"));
  std::vector<float> samples = readMonoWav(dir.file("original.wav"));
  // Two seconds at 48 kHz are 96000 samples. The slack of 2048 is two AAC frames of 1024, as the
  // codec works in whole frames.
  EXPECT_NEAR(static_cast<double>(samples.size()), 96000.0, 2048.0);
  // 440 Hz crosses zero 880 times a second; the second stream's 1500 Hz would give 3000. The
  // window leaves out 0.2 s at either end.
  EXPECT_NEAR(crossingsPerSecond(samples, 9600, 86400), 880.0, 10.0);
}

TEST(ExtractAudio, FiveOneStreamIsMixedDown) {
  TempDir dir;
  const std::string input = dir.file("surround.mkv");
  // A tone in the centre channel alone, silence elsewhere.
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=48000:duration=1", "-filter_complex",
             "[1:a]pan=5.1|FC=c0[a]", "-map", "0:v", "-map", "[a]", "-c:v", "libx264", "-c:a",
             "pcm_s16le", input});
  extractAudio(input, dir.file("original.wav"));
  std::vector<float> samples = readMonoWav(dir.file("original.wav"));
  // PCM has no codec padding, so the length has to be exact here.
  ASSERT_EQ(samples.size(), 48000u);
  // Taking one of the silent channels instead of mixing would pass the length check but fail this
  // level check.
  EXPECT_GT(rms(samples, 4800, 43200), 0.05);
  EXPECT_NEAR(crossingsPerSecond(samples, 4800, 43200), 2000.0, 10.0);
}

TEST(ExtractAudio, InputWithoutSoundFailsWithTheToolsDiagnostics) {
  TempDir dir;
  const std::string input = dir.file("silent.mp4");
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", input});
  try {
    extractAudio(input, dir.file("original.wav"));
    FAIL() << "extracted nothing without failing";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "extract_failed");
    EXPECT_FALSE(e.detail.empty());
  }
}

class TempoChange : public ::testing::TestWithParam<double> {};

TEST_P(TempoChange, KeepsPitchAndScalesLength) {
  const double speed = GetParam();
  TempDir dir;
  makeMedia({"-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:duration=2", "-c:a",
             "pcm_f32le", dir.file("original.wav")});
  changeTempo(dir.file("original.wav"), dir.file("before.wav"), speed);
  std::vector<float> samples = readMonoWav(dir.file("before.wav"));
  // The expected length is 192000 samples at speed 0.5, 480000 at 0.2 and 48000 at 2.0.
  const double target = std::nearbyint(96000.0 / speed);
  EXPECT_NEAR(static_cast<double>(samples.size()), target, 0.01 * target + 2048.0);
  std::size_t margin = samples.size() / 10;
  // 600 Hz must still cross 1200 times a second. Plain resampling at speed 2.0 would raise that to
  // 2400.
  EXPECT_NEAR(crossingsPerSecond(samples, margin, samples.size() - margin), 1200.0, 15.0);
}

// 0.2 needs several atempo filters in a row, so it covers the chained case.
INSTANTIATE_TEST_SUITE_P(Speeds, TempoChange, ::testing::Values(0.5, 0.2, 2.0));

TEST(TempoChange, ToolFailureIsASpeedFailure) {
  TempDir dir;
  try {
    changeTempo(dir.file("missing.wav"), dir.file("before.wav"), 2.0);
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "speed_failed");
    EXPECT_NE(e.detail.find("missing.wav"), std::string::npos) << e.detail;
  }
}

}  // namespace
