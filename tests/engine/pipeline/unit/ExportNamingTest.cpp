/*
 * Pins down how an exported result gets its name: the text of the speed tag, the fall from video
 * to audio when there is no picture, and the first free name in the output directory. The
 * functions are called directly, without running the engine or ffmpeg. Names are looked up on the
 * real disk, so taken ones are created in a fresh temporary directory first. The inputs under
 * /clips are never created; only their names matter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <ostream>

#include "engine/pipeline/Export.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(FormatSpeed, SixSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    double speed;
    const char* text;
  };
  // The expected texts are those of printf's %g. 1.000002 has seven significant digits and rounds
  // to 1, 99.99999 rounds up to 100, and an exponent appears from a million upwards or below
  // 0.0001.
  for (Case c : {Case{1.5, "1.5"}, Case{2.0, "2"}, Case{100.0, "100"}, Case{0.1, "0.1"},
                 Case{1.234567, "1.23457"}, Case{0.75, "0.75"}, Case{1.000002, "1"},
                 Case{0.5, "0.5"}, Case{99.99999, "100"}, Case{1234567.0, "1.23457e+06"},
                 Case{0.00001, "1e-05"}, Case{1.10, "1.1"}}) {
    EXPECT_EQ(formatSpeed(c.speed), c.text) << c.speed;
  }
}

TEST(EffectiveExport, VideoOfAnInputWithoutPictureBecomesAudio) {
  EXPECT_EQ(effectiveExport("video", false), "audio");
  EXPECT_EQ(effectiveExport("video", true), "video");
  EXPECT_EQ(effectiveExport("audio", true), "audio");
  EXPECT_EQ(effectiveExport("none", false), "none");
}

struct NameCase {
  const char* input;
  const char* exportKind;
  double speed;
  std::vector<const char*> existing;
  const char* expected;  // file name inside the directory
};

// Named in test listings and failures by what the case is, not by its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.input << " as " << c.exportKind << " at " << c.speed << " with " << c.existing.size() << " taken -> "
      << c.expected;
}

class OutputNames : public ::testing::TestWithParam<NameCase> {};

// Each row gets its own directory, so one row's files cannot take another's name. The files hold
// only an x, since it is their presence that counts.
TEST_P(OutputNames, FirstFreeName) {
  const NameCase& c = GetParam();
  TempDir dir;
  for (const char* name : c.existing) writeFile(dir.file(name), "x");
  EXPECT_EQ(makeOutputPath(std::string("/clips/") + c.input, dir.path(), c.exportKind, c.speed),
            dir.file(c.expected));
}

// The rows at 1.0000005 and 1.000002 bracket the tolerance for speed 1: the first gets no tag, the
// second does, though it prints as 1x. Numbering starts at 2 and takes the first gap, so with the
// plain name and 3 taken the answer is 2. Extensions are compared without case and written in
// lower case, and a leading dot, as in .take, does not start an extension.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputNames,
    ::testing::Values(
        NameCase{"Talk.MOV", "video", 1.0, {}, "Talk_quietlark.mov"},
        NameCase{"Talk.MOV", "video", 1.5, {}, "Talk_quietlark_1.5x.mov"},
        NameCase{"Talk.MOV", "video", 2.0, {}, "Talk_quietlark_2x.mov"},
        NameCase{"Talk.MOV", "video", 0.75, {}, "Talk_quietlark_0.75x.mov"},
        NameCase{"Talk.MOV", "audio", 1.0, {}, "Talk_quietlark.wav"},
        NameCase{"Talk.MOV", "video", 1.0000005, {}, "Talk_quietlark.mov"},
        NameCase{"Talk.MOV", "video", 1.000002, {}, "Talk_quietlark_1x.mov"},
        NameCase{"Talk.MOV", "video", 1.0, {"Talk_quietlark.mov"}, "Talk_quietlark 2.mov"},
        NameCase{"Talk.MOV", "video", 1.0, {"Talk_quietlark.mov", "Talk_quietlark 2.mov"},
                 "Talk_quietlark 3.mov"},
        NameCase{"Talk.MOV", "video", 1.0, {"Talk_quietlark.mov", "Talk_quietlark 3.mov"},
                 "Talk_quietlark 2.mov"},
        NameCase{"Talk.MOV", "video", 1.0, {"Talk_quietlark 2.mov"}, "Talk_quietlark.mov"},
        NameCase{"Talk.MOV", "audio", 1.0, {"Talk_quietlark.mov"}, "Talk_quietlark.wav"},
        NameCase{"Talk.mkv", "video", 1.0, {}, "Talk_quietlark.mp4"},
        NameCase{"Talk.M4V", "video", 1.0, {}, "Talk_quietlark.m4v"},
        NameCase{"Talk.mp4", "video", 1.0, {}, "Talk_quietlark.mp4"},
        NameCase{"Talk", "video", 1.0, {}, "Talk_quietlark.mp4"},
        NameCase{"Talk", "audio", 1.0, {}, "Talk_quietlark.wav"},
        NameCase{"my.talk.mov", "video", 1.0, {}, "my.talk_quietlark.mov"},
        NameCase{".take", "video", 1.0, {}, ".take_quietlark.mp4"},
        NameCase{"-i talk.mov", "audio", 1.0, {}, "-i talk_quietlark.wav"}));

// Anything that occupies the name counts as taken, not just regular files. An existence check that
// follows links would find nothing behind the dangling one and wrongly settle on 2.
TEST(OutputNames, TakenByADirectoryOrADanglingLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Talk_quietlark.mov"));
  ASSERT_EQ(symlink("/nonexistent/target", dir.file("Talk_quietlark 2.mov").c_str()), 0);
  EXPECT_EQ(makeOutputPath("/clips/Talk.mov", dir.path(), "video", 1.0),
            dir.file("Talk_quietlark 3.mov"));
}

// --output-name file: the input's whole name, its extension as it is, then
// the same suffix, speed tag, numbers and extension.
TEST(OutputNames, TheWholeNameWhenTheHostAsks) {
  TempDir dir;
  EXPECT_EQ(makeOutputPath("/clips/a.mp3", dir.path(), "audio", 1.0, true), dir.file("a.mp3_quietlark.wav"));
  EXPECT_EQ(makeOutputPath("/clips/a.M4A", dir.path(), "audio", 1.5, true), dir.file("a.M4A_quietlark_1.5x.wav"));
  EXPECT_EQ(makeOutputPath("/clips/a.mkv", dir.path(), "video", 1.0, true), dir.file("a.mkv_quietlark.mp4"));
  // The number goes after the suffix and before the result's extension, also when the input's own
  // extension is kept in the name.
  writeFile(dir.file("a.mov_quietlark.mov"), "x");
  EXPECT_EQ(makeOutputPath("/clips/a.mov", dir.path(), "video", 1.0, true), dir.file("a.mov_quietlark 2.mov"));
  EXPECT_EQ(makeOutputPath("/clips/take", dir.path(), "audio", 1.0, true), dir.file("take_quietlark.wav"));
}

// The result has no leading slash, which would point at the root directory. A bare name is
// relative to the current directory, so the input has an unlikely name: a file already there under
// the result's name would turn the answer into a numbered one.
TEST(OutputNames, EmptyDirectoryGivesABareName) {
  EXPECT_EQ(makeOutputPath("/clips/Nothing_here_for_sure.mov", "", "audio", 1.0),
            "Nothing_here_for_sure_quietlark.wav");
}

}  // namespace
