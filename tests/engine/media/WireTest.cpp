// The engine's own lines read with the wire library the hosts use: every
// line is an event the reader knows, and written again it is the same line,
// so no key of the engine's is unknown to the hosts or of another type.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/media/EngineRuns.h"
#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/ErrorCodes.h"
#include "engine/protocol/Events.h"
#include "engine/protocol/WorkFiles.h"
#include "support/TestSupport.h"

namespace {

using enginetest::runEngine;
using enginetest::tinyWeights;
using testsupport::TempDir;

// A line the reader refuses is reported and skipped, so one bad line does not hide the others, and
// the returned list can be shorter than the output. Comparing the rewritten line with the original
// is what catches a key the reader silently drops.
std::vector<EngineEvent> readBack(const std::string& out) {
  std::vector<EngineEvent> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<EngineEvent> event = readEventLine(line);
    EXPECT_TRUE(event) << line;
    if (!event) continue;
    EXPECT_EQ(eventLine(*event), line);
    events.push_back(*event);
  }
  return events;
}

// A wrong exit status is reported but does not stop the test, so the events still come back.
// Callers check the count before they index or take the last one.
std::vector<EngineEvent> run(const EngineCall& call, int status) {
  const auto result = runEngine(engineArguments(call));
  EXPECT_EQ(result.result.status, status) << result.result.err;
  return readBack(result.result.out);
}

class WireTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=1.5", "-f", "lavfi",
                            "-i", "testsrc2=size=160x120:rate=25:duration=1.5", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest", clip});
  }

  // Weights, mix ratio and export kind stay unset here, and each test fills in what its command
  // needs. The fixed work directory and speed let one call take up the files of an earlier one.
  EngineCall job(const char* command) const {
    EngineCall call;
    call.command = command;
    call.input = clip;
    call.workDir = dir.file("work");
    call.speed = 1.5;
    return call;
  }

  // Must stay declared before clip, whose initializer calls it: members are initialized in
  // declaration order.
  TempDir dir;
  std::string clip = dir.file("clip.mp4");
};

TEST_F(WireTest, ProcessAndMixLinesReadBackUnchanged) {
  EngineCall process = job(commandWord::process);
  process.weights = tinyWeights();
  const std::vector<EngineEvent> processed = run(process, exitStatus::success);
  ASSERT_FALSE(processed.empty());
  const auto* done = std::get_if<DoneEvent>(&processed.back());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->before, dryTrackPath(*process.workDir, *process.speed));
  const bool exportProgress = std::any_of(processed.begin(), processed.end(), [](const EngineEvent& event) {
    const auto* progress = std::get_if<ProgressEvent>(&event);
    return progress && progress->stage == std::string(stageName::exporting) && progress->fraction;
  });
  EXPECT_TRUE(exportProgress);

  // Runs on the work files the process call above left, so the order matters and the speed must be
  // the same 1.5; another speed would end in a bad_speed error.
  EngineCall mix = job(commandWord::mix);
  mix.mix = 0.5;
  mix.exportKind = exportWord::audio;
  const std::vector<EngineEvent> mixed = run(mix, exitStatus::success);
  ASSERT_FALSE(mixed.empty());
  EXPECT_TRUE(std::holds_alternative<DoneEvent>(mixed.back()));
}

TEST_F(WireTest, ProbeAndFailureLinesReadBackUnchanged) {
  const std::vector<EngineEvent> probed = run(job(commandWord::probe), exitStatus::success);
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(std::get<ProbeEvent>(probed[0]).hasVideo, true);

  EngineCall missing = job(commandWord::mix);  // no work files yet
  const std::vector<EngineEvent> failed = run(missing, exitStatus::failure);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(std::get<ErrorEvent>(failed[0]).code, std::string(errorCode::missingFile));

  // Exactly one event is expected, so the speed has to be refused before any stage or progress
  // line is written.
  EngineCall tooFast = job(commandWord::process);
  tooFast.speed = 101;
  const std::vector<EngineEvent> refused = run(tooFast, exitStatus::failure);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::get<ErrorEvent>(refused[0]).code, std::string(errorCode::badSpeed));
}

}  // namespace
