/*
 * Checks how exportVideo drives the tool when the speed changes: the scale of its progress, its
 * arguments and its single attempt. The fake tool opens none of the media paths, so they need not
 * exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/protocol/EngineError.h"
#include "engine/tool/VideoExport.h"
#include "engine/tool/media/FakeTool.h"

namespace {

// Leaves videoKbps and fps at their defaults, as for a source whose report lacks them.
MediaFacts tenSecondClip() {
  MediaFacts facts;
  facts.duration = 10.0;
  facts.hasAudio = true;
  facts.hasVideo = true;
  facts.videoCodec = "h264";
  return facts;
}

// Counts whole lines, so the text must begin with a newline; callers add one. Moving on by one
// character lets a closing newline open the next match: "\na\na\n" holds a twice.
int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  for (std::size_t at = 0; (at = text.find("\n" + line + "\n", at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST(ExportVideo, ProgressIsMeasuredAgainstTheRetimedLength) {
  // 4 s of output written; at speed 2 the output of a 10 s clip lasts 5 s.
  FakeTool tool("printf 'out_time_us=4000000\\nprogress=end\\n'");
  std::vector<double> fractions;
  exportVideo("/in/clip.mov", "/w/clean_stereo.wav", {"/in/out.mov", ".mov"}, tenSecondClip(),
              [&](double f) { fractions.push_back(f); }, 2.0);
  // 4 s written of 10 / 2 = 5 s is 0.8; against the source's length it would be 0.4.
  EXPECT_EQ(fractions, std::vector<double>{0.8});
  const std::string passed = "\n" + tool.passedArguments();
  EXPECT_EQ(countLines(passed, "-progress"), 1);
  EXPECT_EQ(countLines(passed, "libx264"), 1);
  EXPECT_EQ(countLines(passed, "file:/in/out.mov"), 1);
}

TEST(ExportVideo, FailedReencodeRaisesExportFailedAfterOneAttempt) {
  // Appends a line at each start, so a second attempt would leave two.
  FakeTool tool("echo run >> \"$(dirname \"$0\")/runs\"; echo 'Unknown encoder' >&2; exit 1");
  try {
    exportVideo("/in/clip.mov", "/w/clean_stereo.wav", {"/in/out.mov", ".mov"}, tenSecondClip(), [](double) {}, 1.5);
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "export_failed");
    EXPECT_EQ(e.detail, "Unknown encoder");
  }
  // Software encoders fail again for the same reason: there is no retry.
  EXPECT_EQ(testsupport::readFile(tool.file("runs")), "run\n");
  EXPECT_EQ(countLines("\n" + tool.passedArguments(), "-allow_sw"), 0);
}

}  // namespace
