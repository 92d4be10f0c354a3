/*
 * Runs probeMedia from end to end, mostly on small files that ffmpeg synthesises into the
 * fixture's temporary directory, and checks the MediaFacts or the EngineError that comes back.
 * Tests of the command line and of launching point QUIETLARK_FFMPEG at a script or at a path that
 * does not exist. The fixture clears that variable before each test, so a value left in the
 * environment cannot redirect a probe. Expected failures pass through failureOf, which turns the
 * exception into a value whose code and detail can be compared.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "engine/protocol/EngineError.h"
#include "engine/tool/Probe.h"
#include "engine/tool/media/FakeTool.h"

namespace {

using testsupport::makeMedia;

// Real files made by the system's ffmpeg, probed with it.
class ProbeMedia : public testing::Test {
 protected:
  // Runs before a test body builds its FakeTool, which saves the value it finds and puts it back:
  // with the variable unset here, it is unset again afterwards.
  void SetUp() override { unsetenv("QUIETLARK_FFMPEG"); }

  std::string path(const std::string& name) const { return directory_.file(name); }

  // Catches EngineError alone. A std::system_error from launching the tool escapes and fails the
  // test, and an empty result means the probe succeeded.
  std::optional<EngineError> failureOf(const std::string& file) {
    try {
      probeMedia(file);
    } catch (const EngineError& error) {
      return error;
    }
    return std::nullopt;
  }

  // GoogleTest builds a new fixture object for each test, so tests may reuse names such as
  // tone.wav without meeting each other's files.
  testsupport::TempDir directory_;
};

TEST_F(ProbeMedia, AudioOnly) {
  makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=2.5", "-c:a", "pcm_s16le", path("tone.wav")});
  MediaFacts facts = probeMedia(path("tone.wav"));
  EXPECT_NEAR(facts.duration, 2.5, 0.01);
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_FALSE(facts.hasVideo);
}

TEST_F(ProbeMedia, AudioWithCoverArt) {
  // The PNG is a real video stream in the file; its attached_pic disposition is what marks it as a
  // cover, so hasVideo must stay false and the codec empty.
  makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "color=red:size=64x64:duration=1", "-map",
             "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic",
             path("song.mp3")});
  MediaFacts facts = probeMedia(path("song.mp3"));
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_FALSE(facts.hasVideo);
  EXPECT_EQ(facts.videoCodec, "");
}

// A title tag that reads like the report's duration entry does not change
// the length the probe finds.
TEST_F(ProbeMedia, ATagReadingLikeTheDurationIsNotTheDuration) {
  // Read as the length, the title would give 3600 + 120 + 3.5 = 3723.5 s. The tolerance leaves
  // room for AAC's whole frames of 1024 samples, about 0.023 s each at 44.1 kHz.
  makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-metadata", "title=Duration: 01:02:03.5",
             path("titled.m4a")});
  EXPECT_NEAR(probeMedia(path("titled.m4a")).duration, 1.0, 0.05);
}

TEST_F(ProbeMedia, VideoWithAudio) {
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
             "-c:v", "libx264", "-b:v", "200k", "-c:a", "aac", "-shortest", path("clip.mp4")});
  MediaFacts facts = probeMedia(path("clip.mp4"));
  EXPECT_NEAR(facts.duration, 2.0, 0.1);
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_TRUE(facts.hasVideo);
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.fps, 25.0);
  // Stops the test here if the rate is absent, because the next line dereferences it.
  ASSERT_TRUE(facts.videoKbps.has_value());
  EXPECT_GT(*facts.videoKbps, 0);
  EXPECT_FALSE(facts.tenBit);
}

TEST_F(ProbeMedia, VideoWithoutAudio) {
  // The picture is readable, but a file without sound is refused, and the detail carries the path
  // rather than the tool's output.
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x90:duration=1", "-c:v", "libx264", path("silent.mp4")});
  auto error = failureOf(path("silent.mp4"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "no_audio");
  EXPECT_EQ(error->detail, path("silent.mp4"));
}

TEST_F(ProbeMedia, TwoVideoStreamsUseTheFirst) {
  // The -map order puts the 24 fps stream first. The two streams differ in both codec and rate, so
  // taking either fact from the second one shows.
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=24:duration=1", "-f", "lavfi", "-i",
             "testsrc=size=32x32:rate=50:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-map", "0", "-map", "1",
             "-map", "2", "-c:v:0", "libx264", "-c:v:1", "mpeg4", "-c:a", "libvorbis", path("two.mkv")});
  MediaFacts facts = probeMedia(path("two.mkv"));
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.fps, 24.0);
}

TEST_F(ProbeMedia, TenBitHdrHevc) {
  // The smpte2084 transfer is PQ, so pq is expected and hlg is not; yuv420p10le gives the ten
  // bits.
  makeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
             "-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-color_primaries",
             "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-c:a", "aac", "-shortest",
             path("hdr.mp4")});
  MediaFacts facts = probeMedia(path("hdr.mp4"));
  EXPECT_EQ(facts.videoCodec, "hevc");
  EXPECT_TRUE(facts.tenBit);
  EXPECT_TRUE(facts.bt2020);
  EXPECT_TRUE(facts.pq);
  EXPECT_FALSE(facts.hlg);
}

TEST_F(ProbeMedia, AwkwardNamesReachTheToolAsFiles) {
  // A leading "-" would be an option, "pipe:0" a protocol, if passed bare.
  makeMedia({"-f", "lavfi", "-i", "sine=duration=1", path("tone.wav")});
  for (std::string name : {"-", "-i", "pipe:0", "quote \"and' space.wav", "Grüße – 音.wav"}) {
    std::filesystem::copy_file(path("tone.wav"), path(name));
    EXPECT_TRUE(probeMedia(path(name)).hasAudio) << name;
  }
  // In the loop above the directory stands before each name. Only a relative name starts with the
  // awkward characters itself, which needs the working directory moved. The results are kept in
  // variables so that the directory is back before they are checked.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(directory_.path());
  bool relativeOption = probeMedia("-").hasAudio && probeMedia("-i").hasAudio;
  bool relativeProtocol = probeMedia("pipe:0").hasAudio;
  std::filesystem::current_path(previous);
  EXPECT_TRUE(relativeOption);
  EXPECT_TRUE(relativeProtocol);
}

TEST_F(ProbeMedia, MissingPathStartsNoTool) {
  // If started, the script would leave a file named ran beside itself, in the directory that
  // tool.file() looks in.
  FakeTool tool("echo ran > \"$(dirname \"$0\")/ran\"");
  auto error = failureOf(path("nothing here.mp4"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "missing_file");
  EXPECT_EQ(error->detail, path("nothing here.mp4"));
  EXPECT_EQ(testsupport::readFile(tool.file("ran")), "");
}

TEST_F(ProbeMedia, DirectoriesAndNonMediaAreUnreadable) {
  testsupport::writeFile(path("notes.txt"), "just some words\n");
  // Both paths exist, so the code is unreadable and not missing_file. The detail must say
  // something, but its wording is left open.
  for (const std::string& file : {directory_.path(), path("notes.txt")}) {
    auto error = failureOf(file);
    ASSERT_TRUE(error) << file;
    EXPECT_EQ(error->code, "unreadable") << file;
    EXPECT_NE(error->detail, "") << file;
  }
}

TEST_F(ProbeMedia, PictureOnlyHasNoAudio) {
  makeMedia({"-f", "lavfi", "-i", "color=blue:size=32x32:duration=1", path("moving.gif")});
  auto error = failureOf(path("moving.gif"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "no_audio");
}

TEST_F(ProbeMedia, StillPictureHasNoAudio) {
  // The tool gives a single picture no length ("Duration: N/A"), yet the file
  // is readable: the host is told it has no sound.
  makeMedia({"-f", "lavfi", "-i", "color=blue:size=32x32", "-frames:v", "1", path("still.png")});
  auto error = failureOf(path("still.png"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "no_audio");
  EXPECT_EQ(error->detail, path("still.png"));
}

TEST_F(ProbeMedia, ToolGetsItsArgumentsAndAnInvalidReportIsReplacedNotRejected) {
  // The bytes \377 and \376 never occur in valid UTF-8. The script exits with 1, as ffmpeg does
  // when it is given no output file, so the report has to be read despite the status.
  FakeTool tool("printf '  Duration: 00:00:04.00, \\377\\n  Stream #0:0: Audio: pcm_s16le \\376\\n' >&2; exit 1");
  // An empty file is enough because the script never opens it, but it must exist or the probe
  // fails with missing_file.
  testsupport::writeFile(path("in.wav"), "");
  MediaFacts facts = probeMedia(path("in.wav"));
  EXPECT_EQ(facts.duration, 4.0);
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_EQ(tool.passedArguments(), "-nostdin\n-hide_banner\n-i\nfile:" + path("in.wav") + "\n");
}

TEST_F(ProbeMedia, ToolThatCannotStartRaisesTheSystemError) {
  // The input exists, so the probe gets as far as launching the tool.
  testsupport::writeFile(path("in.wav"), "");
  setenv("QUIETLARK_FFMPEG", path("no ffmpeg").c_str(), 1);
  EXPECT_THROW(probeMedia(path("in.wav")), std::system_error);
  unsetenv("QUIETLARK_FFMPEG");
}

}  // namespace
