/*
 * Checks how work file paths are joined and which file serves as the dry track at a given speed.
 */
#include <gtest/gtest.h>

#include "engine/protocol/WorkFiles.h"

namespace {

TEST(WorkFiles, PathsJoinOneComponent) {
  EXPECT_EQ(workFilePath("/w", afterWavName), "/w/after.wav");
  EXPECT_EQ(workFilePath("/w/", afterWavName), "/w/after.wav");
  EXPECT_EQ(workFilePath("", afterWavName), "after.wav");
  EXPECT_EQ(workFilePath("rel/dir", cleanStereoWavName), "rel/dir/clean_stereo.wav");
}

// The cases close in on the tolerance: 1.0000005 is off by 0.0000005 and counts as speed 1, while
// 1.000002 and 0.999999 do not and select before.wav.
TEST(WorkFiles, SpeedTestDecidesTheDryTrack) {
  struct Case {
    double speed;
    const char* dry;
  };
  for (Case c : {Case{1.0, "/w/original.wav"}, Case{1.0000005, "/w/original.wav"},
                 Case{0.9999995, "/w/original.wav"}, Case{1.000002, "/w/before.wav"}, Case{0.999999, "/w/before.wav"},
                 Case{0.1, "/w/before.wav"}, Case{100.0, "/w/before.wav"}}) {
    EXPECT_EQ(dryTrackPath("/w", c.speed), c.dry) << c.speed;
  }
}

}  // namespace
