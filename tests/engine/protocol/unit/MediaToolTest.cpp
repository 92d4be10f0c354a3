/*
 * Checks how the ffmpeg program is chosen from the environment and how a path is turned into an
 * ffmpeg file argument.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/protocol/MediaTool.h"
#include "engine/protocol/unit/ScopedVariable.h"

namespace {

struct PathCase {
  const char* title;
  std::optional<std::string> variable;  // QUIETLARK_FFMPEG, unset when empty
  std::string path;
};

void PrintTo(const PathCase& testCase, std::ostream* os) { *os << testCase.title; }

class FfmpegPath : public testing::TestWithParam<PathCase> {};

// The one rule the engine, the window, the evaluation and the benchmarks
// share: present means used as it stands, even empty.
TEST_P(FfmpegPath, FollowsTheVariableWheneverItIsPresent) {
  // Must be set before ffmpegPath is called. It puts the earlier value back at the end of the
  // test, so cases do not affect one another.
  const ScopedVariable variable(ffmpegVariable, GetParam().variable);
  EXPECT_EQ(ffmpegPath(), GetParam().path);
}

// The first and last cases differ in presence alone: nullopt removes the variable and gives the
// default, while an empty string sets it and gives an empty path.
INSTANTIATE_TEST_SUITE_P(Cases, FfmpegPath,
                         testing::Values(PathCase{"unset_is_the_default", std::nullopt, defaultFfmpegPath},
                                         PathCase{"a_path", std::string("/opt/ff/bin/ffmpeg"), "/opt/ff/bin/ffmpeg"},
                                         PathCase{"a_bare_name", std::string("ffmpeg"), "ffmpeg"},
                                         PathCase{"set_but_empty_stays_empty", std::string(), ""}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// Without the "file:" prefix ffmpeg would read "-y" as an option and "pipe:1" as its standard
// output. The path itself is not escaped or changed.
TEST(FileArgument, NamesTheFileWhateverThePathLooksLike) {
  EXPECT_EQ(fileArgument("-y"), "file:-y");
  EXPECT_EQ(fileArgument("pipe:1"), "file:pipe:1");
  EXPECT_EQ(fileArgument("/a b/c.wav"), "file:/a b/c.wav");
}

}  // namespace
