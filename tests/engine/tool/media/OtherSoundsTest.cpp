// A video with two audio tracks keeps its second one in the result, after the
// cleaned one, by the real ffmpeg: copied packet for packet when the
// container takes it, encoded otherwise, and re-timed with the picture at
// another speed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/tool/Probe.h"
#include "engine/tool/VideoExport.h"
#include "support/TestSupport.h"

namespace {

std::string probed(const std::string& file, const std::string& stream, const std::string& entry) {
  return testsupport::runCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  entry, "-of", "default=noprint_wrappers=1:nokey=1", "file:" + file})
      .out;
}

// What the stream's packets hold, whatever their container.
std::string packetHash(const std::string& file, const std::string& stream) {
  return testsupport::runCommand({"/usr/bin/ffmpeg", "-v", "error", "-i", "file:" + file, "-map", "0:" + stream,
                                  "-c", "copy", "-f", "hash", "-"})
      .out;
}

struct Case {
  std::string secondCodec;  // the source's second track, as ffmpeg encodes it
  double speed;
  std::string resultCodec;  // the result's second track
  bool copied;
};

TEST(OtherSounds, FollowTheCleanedOneInTheResult) {
  const Case cases[] = {
      {"libopus", 1.0, "opus", true},    // MP4 takes Opus as it is
      {"libvorbis", 1.0, "aac", false},  // but no Vorbis
      {"libopus", 1.5, "aac", false},    // re-timed with the picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondCodec + " at " + std::to_string(c.speed));
    testsupport::TempDir dir;
    const std::string source = dir.file("twolang.mkv");
    testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=3", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:duration=3", "-f", "lavfi", "-i",
                            "sine=f=880:sample_rate=48000:duration=3", "-map", "0", "-map", "1", "-map", "2",
                            "-c:v", "libx264", "-c:a:0", "aac", "-c:a:1", c.secondCodec, "-metadata:s:a:1",
                            "language=spa", source});
    const MediaFacts facts = probeMedia(source);
    ASSERT_EQ(facts.audioStreams, 2);
    const std::string sound = dir.file("clean_stereo.wav");
    testsupport::makeMedia(
        {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=" + std::to_string(facts.duration / c.speed), sound});
    const std::string output = dir.file("out.mp4");
    exportVideo(source, sound, {output, ".mp4"}, facts, [](double) {}, c.speed);

    EXPECT_EQ(probed(output, "a", "stream=codec_name"), "aac\n" + c.resultCodec + "\n");
    EXPECT_EQ(probed(output, "a:1", "stream_tags=language"), "spa\n");
    const double seconds = std::atof(probed(output, "a:1", "stream=duration").c_str());
    EXPECT_NEAR(seconds, 3.0 / c.speed, 0.1);
    if (c.copied) {
      EXPECT_EQ(packetHash(output, "a:1"), packetHash(source, "a:1"));
    }
  }
}

}  // namespace
