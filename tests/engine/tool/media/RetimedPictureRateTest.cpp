// A picture re-timed by the real ffmpeg keeps about its source's bit rate:
// a detailed 600 kb/s clip at 1.5x and at 0.75x comes out near 600 kb/s,
// not at a rate floor of several Mb/s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/tool/Probe.h"
#include "engine/tool/VideoExport.h"
#include "support/TestSupport.h"

namespace {

double streamValue(const std::string& file, const std::string& entry) {
  const testsupport::CommandResult probed =
      testsupport::runCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entry,
                               "-of", "default=noprint_wrappers=1:nokey=1", "file:" + file});
  return std::atof(probed.out.c_str());
}

TEST(RetimedPicture, KeepsAboutTheSourcesRate) {
  testsupport::TempDir dir;
  const std::string source = dir.file("phone.mp4");
  testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=6", "-f", "lavfi", "-i",
                          "sine=sample_rate=48000:duration=6", "-c:v", "libx264", "-b:v", "600k", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-shortest", source});
  const MediaFacts facts = probeMedia(source);
  ASSERT_TRUE(facts.videoKbps);
  for (const double speed : {1.5, 0.75}) {
    const std::string sound = dir.file("clean_stereo.wav");
    testsupport::makeMedia({"-f", "lavfi", "-i",
                            "anullsrc=r=48000:cl=stereo:d=" + std::to_string(facts.duration / speed), sound});
    const std::string output = dir.file("out.mp4");
    exportVideo(source, sound, {output, ".mp4"}, facts, [](double) {}, speed);
    const double kbps = streamValue(output, "stream=bit_rate") / 1000;
    // The encoder's buffer lets a short clip overshoot its ceiling a little.
    EXPECT_LT(kbps, 1.25 * static_cast<double>(*facts.videoKbps)) << speed;
    EXPECT_GT(kbps, 0.5 * static_cast<double>(*facts.videoKbps)) << speed << ": the quality is kept";
    EXPECT_NEAR(streamValue(output, "stream=duration"), facts.duration / speed, 0.2) << speed;
  }
}

}  // namespace
