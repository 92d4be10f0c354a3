/*
 * Checks that numbers put into ffmpeg arguments and file names keep their period while the process
 * locale writes a comma. CommaLocale switches the locale for its lifetime, and the test skips
 * itself when the switch did not take.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/pipeline/Export.h"
#include "engine/tool/AudioSteps.h"
#include "engine/tool/VideoExport.h"
#include "support/TestSupport.h"

namespace {

// A German locale for the process, which writes 0,5 for one half. Machines
// without it installed get one compiled from the system's locale sources.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
    testsupport::runCommand({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", compiled_.file("de_DE.UTF-8")});
    // Has to be set before the second setlocale, which looks there for the compiled locale.
    setenv("LOCPATH", compiled_.path().c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // Judges by formatting a number, so a failed localedef or setlocale shows up here.
  bool active() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return std::string(text) == "0,5";
  }

 private:
  // Destroyed after the destructor's body, so the directory outlives the use of its locale.
  testsupport::TempDir compiled_;
};

TEST(NumbersForTheTool, KeepThePeriodUnderACommaLocale) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no German locale can be had here";
  // 0.5 × 0.5 × 0.8 = 0.2.
  EXPECT_EQ(atempoChain(0.2), "atempo=0.500000,atempo=0.500000,atempo=0.800000");
  EXPECT_EQ(formatSpeed(1.5), "1.5");
  EXPECT_EQ(makeOutputPath("/clips/Talk.mov", "/clips", "video", 0.75), "/clips/Talk_quietlark_0.75x.mov");
  MediaFacts facts;
  facts.fps = 29.97;
  std::vector<std::string> arguments =
      videoExportArguments("/in.mov", "/clean.wav", {"/out.mov", ".mov"}, facts, 1.5, linuxVideoEncoders, false);
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "setpts=PTS/1.500000,fps=29.970"), arguments.end());
}

}  // namespace
