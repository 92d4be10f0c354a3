// A training checkpoint is a weights file the engine runs as it is.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/TestSupport.h"
#include "train/TrainFixtures.h"
#include "train/Trainer.h"

namespace {

using testsupport::TempDir;

int64_t frameCount(const std::string& path) {
  // libsndfile wants the format field zero before opening a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  sf_close(file);
  return info.frames;
}

TEST(CheckpointInEngineTest, ProcessRunsWithATrainingCheckpoint) {
  TempDir corpus, run, work;
  trainfixtures::writeTinyCorpus(corpus.path());
  TrainOptions options = trainfixtures::tinyOptions(corpus.path(), run.path());
  options.steps = 2;
  TrainingProgress quietly;
  // run() has to finish before the engine starts, since the weights are read from the checkpoint
  // it leaves in the run directory.
  Trainer(options, quietly).run();
  const std::string weights = checkpointDir(run.path()) + "/weights.safetensors";

  const std::string input = work.file("speech.wav");
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1.7", input});
  const auto result = testsupport::runCommand({testsupport::enginePath(), "process", "--input", input, "--work-dir",
                                               work.file("work"), "--weights", weights, "--export", "none"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const auto events = testsupport::parseEvents(result.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "done");
  EXPECT_EQ(frameCount(work.file("work/after.wav")), frameCount(work.file("work/original.wav")));
  // 1.7 s at 48000 Hz is 81600 frames, so 80000 allows a small loss. This check also keeps the
  // equality above honest: two files that could not be opened would both count -1 and compare
  // equal.
  EXPECT_GT(frameCount(work.file("work/after.wav")), 80000);
}

}  // namespace
