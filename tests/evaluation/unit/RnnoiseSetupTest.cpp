#include <gtest/gtest.h>

#include <string>

#include "evaluation/PeerRuns.h"
#include "support/TestSupport.h"

namespace {

// What the evaluation says when it leaves RNNoise out, and that it runs it
// only when the runtime and both scripts are there.
TEST(RnnoiseSetup, NamesWhatIsMissing) {
  testsupport::TempDir dir;
  const std::string shell = "/bin/sh";  // any executable stands in for node here
  EXPECT_EQ(rnnoiseMissing({dir.file("no-node"), dir.path()}), "node not found at " + dir.file("no-node"));
  EXPECT_NE(rnnoiseMissing({shell, dir.path()}).find("denoise.mjs not found in " + dir.path()), std::string::npos);
  testsupport::writeFile(dir.file("denoise.mjs"), "");
  EXPECT_NE(rnnoiseMissing({shell, dir.path()}).find("rnnoise-sync.mjs not found"), std::string::npos);
  testsupport::writeFile(dir.file("rnnoise-sync.mjs"), "");
  EXPECT_EQ(rnnoiseMissing({shell, dir.path()}), "");
}

}  // namespace
