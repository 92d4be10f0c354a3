/*
 * Replays lines of engine output, each with a time in milliseconds, into a JobProgress and checks
 * the state they leave. Most tests go through played(), which parses each line and hands it to
 * applyEvent in order, so later events build on the stages that earlier ones opened. The results
 * are then read from the fields, from currentStage() and from secondsLeft(), which takes the
 * present time as an argument. No real clock is read, so the expected times are exact.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <string>
#include <vector>

#include "host/client/JobProgress.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The clock's epoch serves as time zero. Only differences from it matter, so any fixed point would
// do.
const Clock::time_point start{};

// The third argument of json::parse turns exceptions off: a line that is not JSON becomes a
// discarded value, and applyEvent has to cope with it.
JobProgress played(const std::vector<std::pair<int, std::string>>& timedLines) {
  JobProgress progress;
  for (const auto& [ms, line] : timedLines) {
    applyEvent(progress, json::parse(line, nullptr, false), start + milliseconds(ms));
  }
  return progress;
}

TEST(JobProgress, StagesFollowTheEventsOfAProcessRun) {
  const JobProgress progress = played({
      {0, R"({"event":"info","duration":12.5,"out_duration":6.25,"export":"video","has_video":true})"},
      {0, R"({"event":"stage","stage":"extract"})"},
      {400, R"({"event":"stage","stage":"speed"})"},
      {900, R"({"event":"stage","stage":"load"})"},
      {1000, R"j({"event":"progress","stage":"clean","done":0,"total":4,"eta":null,"device":"cpu (libtorch)"})j"},
      {2000, R"({"event":"progress","stage":"clean","done":1,"total":4,"eta":3.0})"},
      {5000, R"({"event":"progress","stage":"clean","done":4,"total":4,"eta":0.0})"},
      {5000, R"({"event":"stage","stage":"export"})"},
      {5500, R"({"event":"progress","stage":"export","fraction":0.25})"},
      {7000, R"({"event":"done","output":"/o/x.mp4","before":"/w/before.wav","after":"/w/after.wav"})"},
  });
  // Four stage events give five stages, because "clean" has none of its own: its first progress
  // event, at 1000 ms, opens it and closes "load".
  ASSERT_EQ(progress.stages.size(), 5u);
  const std::vector<std::string> names{"extract", "speed", "load", "clean", "export"};
  const std::vector<int> startedMs{0, 400, 900, 1000, 5000};
  // A stage ends when the next one starts, so each entry equals the following start; the last,
  // 7000, comes from the done event.
  const std::vector<int> finishedMs{400, 900, 1000, 5000, 7000};
  for (size_t i = 0; i < names.size(); ++i) {
    const StageProgress& stage = progress.stages[i];
    EXPECT_EQ(stage.name, names[i]);
    EXPECT_EQ(stage.started, start + milliseconds(startedMs[i])) << names[i];
    ASSERT_TRUE(stage.finished) << names[i];
    EXPECT_EQ(*stage.finished, start + milliseconds(finishedMs[i])) << names[i];
    // Finishing a stage fills its fraction. "extract" never reported one, and "export" last
    // reported 0.25.
    EXPECT_EQ(stage.fraction, 1.0) << names[i];
  }
  EXPECT_EQ(progress.stages[3].device, "cpu (libtorch)");
  EXPECT_EQ(progress.duration, 12.5);
  EXPECT_EQ(progress.outDuration, 6.25);
  EXPECT_EQ(progress.output, "/o/x.mp4");
  EXPECT_EQ(played({{0, R"({"event":"done","output":"out/./y.wav"})"}}).output,
            (std::filesystem::current_path() / "out/y.wav").string())
      << "always a whole path";
  EXPECT_TRUE(progress.done);
  EXPECT_FALSE(progress.failure);
  EXPECT_EQ(currentStage(progress), nullptr);
}

TEST(JobProgress, TimeLeftCountsDownTheEngineEstimateOrScalesTheTimeSoFar) {
  JobProgress clean = played({{0, R"({"event":"progress","stage":"clean","done":0,"total":8,"eta":null})"},
                              {1000, R"({"event":"progress","stage":"clean","done":2,"total":8,"eta":3.0})"}});
  // The reference points into `clean`, which must outlive it.
  const StageProgress& stage = *currentStage(clean);
  EXPECT_EQ(stage.fraction, 0.25);
  // The estimate of 3.0 s arrived at 1000 ms and runs down from there: 1.5 s later half is left,
  // and at 9000 ms it would be 3 - 8 = -5, held at zero.
  EXPECT_DOUBLE_EQ(*secondsLeft(stage, start + milliseconds(1000)), 3.0);
  EXPECT_DOUBLE_EQ(*secondsLeft(stage, start + milliseconds(2500)), 1.5);
  EXPECT_DOUBLE_EQ(*secondsLeft(stage, start + milliseconds(9000)), 0.0) << "never below zero";

  JobProgress exporting = played({{0, R"({"event":"stage","stage":"export"})"},
                                  {2000, R"({"event":"progress","stage":"export","fraction":0.25})"}});
  // Without an estimate from the engine the time so far is scaled: a quarter took 2 s, so the
  // other three quarters take 2 * 0.75 / 0.25 = 6 s.
  EXPECT_DOUBLE_EQ(*secondsLeft(*currentStage(exporting), start + milliseconds(2000)), 6.0);

  JobProgress loading = played({{0, R"({"event":"stage","stage":"load"})"}});
  EXPECT_FALSE(secondsLeft(*currentStage(loading), start + milliseconds(500))) << "nothing to go by";
}

TEST(JobProgress, ErrorLeavesTheStageUnderWay) {
  const JobProgress progress = played({{0, R"({"event":"stage","stage":"extract"})"},
                                       {100, R"({"event":"error","code":"extract_failed","detail":"bad\nworse"})"}});
  ASSERT_TRUE(progress.failure);
  EXPECT_EQ(progress.failure->code, "extract_failed");
  // The raw string holds a JSON escape, which parsing turns into a real line feed.
  EXPECT_EQ(progress.failure->detail, "bad\nworse");
  // The stage is left unfinished on an error, so a caller can still tell where the run broke off.
  ASSERT_NE(currentStage(progress), nullptr);
  EXPECT_EQ(currentStage(progress)->name, "extract");
  EXPECT_FALSE(progress.done);
}

TEST(JobProgress, LinesThatAreNotKnownEventsChangeNothing) {
  const JobProgress progress = played({
      {0, ""},
      {0, "not json"},
      {0, "[1,2]"},
      {0, R"({"event":"probe","duration":3.0})"},
      {0, R"({"event":"whatever","stage":"clean"})"},
      {0, R"({"event":"info","duration":"long"})"},
      {0, R"({"event":"progress","stage":"clean","done":"one","total":0,"fraction":7})"},
  });
  ASSERT_EQ(progress.stages.size(), 1u) << "only the progress event names a stage";
  // The event's fraction of 7 is cut to 1; its "done" is text and its total is zero, so no share
  // can be worked out from them.
  EXPECT_EQ(progress.stages[0].fraction, 1.0) << "a fraction is held within 0 and 1";
  EXPECT_FALSE(progress.duration);
  EXPECT_FALSE(progress.done);
}

}  // namespace
