/*
 * Checks the pure functions that build ffmpeg's arguments for extracting and re-timing sound; no
 * tool runs.
 */
#include <gtest/gtest.h>

#include "engine/tool/AudioSteps.h"

namespace {

TEST(AtempoChain, FactorsBelowOneHalfBecomeHalvings) {
  struct Case {
    double speed;
    const char* chain;
  };
  // Halvings are split off while the rest is below 0.5: 0.2 becomes 0.5, 0.5 and 0.8, and 0.25
  // stops at two factors because 0.5 is not below the limit. Zero must not enter that loop, since
  // doubling it never reaches 0.5.
  for (Case c : {Case{2.0, "atempo=2.000000"}, Case{0.75, "atempo=0.750000"},
                 Case{0.5, "atempo=0.500000"}, Case{0.4999, "atempo=0.500000,atempo=0.999800"},
                 Case{0.2, "atempo=0.500000,atempo=0.500000,atempo=0.800000"},
                 Case{0.1, "atempo=0.500000,atempo=0.500000,atempo=0.500000,atempo=0.800000"},
                 Case{0.25, "atempo=0.500000,atempo=0.500000"}, Case{100.0, "atempo=100.000000"},
                 Case{1.5, "atempo=1.500000"}, Case{1.0000004, "atempo=1.000000"},
                 Case{0.0, "atempo=0.000000"}}) {
    EXPECT_EQ(atempoChain(c.speed), c.chain) << c.speed;
  }
}

// The file: prefix keeps a leading dash from reading as an option and http: from reading as a
// protocol.
TEST(AudioStepArguments, PathsAreNamedAsFilesWhateverTheyLookLike) {
  EXPECT_EQ(extractArguments("-clip.mov", "/w/original.wav"),
            (std::vector<std::string>{"-i", "file:-clip.mov", "-map", "0:a:0", "-vn", "-ac", "1",
                                      "-ar", "48000", "-c:a", "pcm_f32le",
                                      "file:/w/original.wav"}));
  EXPECT_EQ(tempoArguments("/w/original.wav", "http://before.wav", 0.2),
            (std::vector<std::string>{"-i", "file:/w/original.wav", "-filter:a",
                                      "atempo=0.500000,atempo=0.500000,atempo=0.800000", "-c:a",
                                      "pcm_f32le", "file:http://before.wav"}));
}

}  // namespace
