/*
 * Sends events through the real standard output and checks what arrives, either as raw bytes or as
 * parsed JSON. Each check creates a CapturedOutput first, emits into its scratch file, and then
 * calls text() to get the lines back. The raw lines pin down key order, escaping and number form.
 * The parsed events pin down rounding and the remaining-time estimate, which depends on state
 * carried from one clean report to the next.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/protocol/EventStream.h"
#include "engine/protocol/Progress.h"
#include "engine/protocol/unit/CapturedOutput.h"

namespace {

std::string emitted(const std::string& name, const EventFields& fields) {
  CapturedOutput output;
  StandardOutputEvents().emit(name, fields);
  return output.text();
}

struct LineCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* title;
  std::string name;
  EventFields fields;
  std::string line;
};

void PrintTo(const LineCase& testCase, std::ostream* os) { *os << testCase.title; }

class EventLine : public testing::TestWithParam<LineCase> {};

TEST_P(EventLine, IsOneCompactSortedJsonLine) {
  EXPECT_EQ(emitted(GetParam().name, GetParam().fields), GetParam().line);
}

// Keys come out sorted with the event name among them, and a field that is itself called "event"
// loses to the name given to emit. Each of the two invalid bytes becomes a U+FFFD of its own. JSON
// has no infinity, so that case leaves just the newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLine,
    testing::Values(
        LineCase{"sorted_keys", "info",
                 {{"out_duration", 6.25}, {"has_video", true}, {"export", std::string("video")}, {"duration", 12.5}},
                 "{\"duration\":12.5,\"event\":\"info\",\"export\":\"video\",\"has_video\":true,\"out_duration\":6.25}\n"},
        LineCase{"slash_unescaped", "done",
                 {{"output", std::string("/tmp/a b/clip_quietlark.wav")}},
                 "{\"event\":\"done\",\"output\":\"/tmp/a b/clip_quietlark.wav\"}\n"},
        LineCase{"event_key_replaced", "probe",
                 {{"event", std::string("other")}, {"has_audio", true}},
                 "{\"event\":\"probe\",\"has_audio\":true}\n"},
        LineCase{"integers_null_and_doubles", "progress",
                 {{"done", std::int64_t{0}}, {"total", std::int64_t{12}}, {"eta", nullptr}, {"fraction", 1.0}},
                 "{\"done\":0,\"eta\":null,\"event\":\"progress\",\"fraction\":1.0,\"total\":12}\n"},
        LineCase{"required_escapes_only", "error",
                 {{"detail", std::string("say \"hi\"\\\n\x01 é")}},
                 "{\"detail\":\"say \\\"hi\\\"\\\\\\n\\u0001 é\",\"event\":\"error\"}\n"},
        LineCase{"invalid_utf8_replaced", "error",
                 {{"detail", std::string("bad \xff\xfe end")}},
                 "{\"detail\":\"bad \xef\xbf\xbd\xef\xbf\xbd end\",\"event\":\"error\"}\n"},
        LineCase{"non_finite_gives_empty_line", "progress",
                 {{"eta", std::numeric_limits<double>::infinity()}},
                 "\n"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(EventLine, DoublesReadBackExactly) {
  // The sum is 0.30000000000000004, so a writer that kept fewer than 17 digits would fail the
  // exact comparison below.
  const double value = 0.1 + 0.2;
  auto events = testsupport::parseEvents(emitted("probe", {{"duration", value}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["duration"].get<double>(), value);
}

struct FractionCase {
  double fraction;
  double reported;
};

void PrintTo(const FractionCase& testCase, std::ostream* os) { *os << testCase.fraction; }

class ExportProgress : public testing::TestWithParam<FractionCase> {};

TEST_P(ExportProgress, RoundsToThreeDecimalsHalfAwayFromZero) {
  CapturedOutput output;
  StandardOutputEvents sink;
  reportExportProgress(sink, GetParam().fraction);
  // text() gives standard output back before the checks, so a failure message from gtest does not
  // end up in the scratch file.
  auto events = testsupport::parseEvents(output.text());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["stage"], "export");
  EXPECT_EQ(events[0]["fraction"].get<double>(), GetParam().reported);
}

// 0.0625 is exact in binary, so its 62.5 thousandths are a true tie: 0.063 is away from zero,
// where half-to-even would give 0.062.
INSTANTIATE_TEST_SUITE_P(Cases, ExportProgress,
                         testing::Values(FractionCase{0.12345, 0.123}, FractionCase{0.0005, 0.001},
                                         FractionCase{0.0625, 0.063}, FractionCase{0.0, 0.0},
                                         FractionCase{1.0, 1.0}, FractionCase{0.9996, 1.0}));

// Clean progress with controlled durations: lastTime is set back by the
// wanted interval before each call.
std::vector<nlohmann::json> cleanEvents(const std::vector<double>& intervals) {
  CapturedOutput output;
  StandardOutputEvents events;
  CleanProgress state;
  std::int64_t total = static_cast<std::int64_t>(intervals.size());
  for (size_t i = 0; i < intervals.size(); ++i) {
    // Setting lastTime back stands in for a chunk's duration without sleeping. The measured
    // interval is slightly longer than the one asked for, by the time that passes before the
    // report reads the clock.
    state.lastTime = std::chrono::steady_clock::now() -
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(intervals[i]));
    reportCleanProgress(events, state, static_cast<std::int64_t>(i + 1), total);
  }
  return testsupport::parseEvents(output.text());
}

TEST(CleanProgress, SingleChunkEndsWithZeroEta) {
  auto events = cleanEvents({3.0});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], nlohmann::json::parse(
                           R"({"done":1,"eta":0.0,"event":"progress","stage":"clean","total":1})"));
}

TEST(CleanProgress, TwoChunksUseTheFirstDurationThenZero) {
  auto events = cleanEvents({2.0, 0.5});
  ASSERT_EQ(events.size(), 2u);
  // One chunk remains at 2 s each. Rounding to tenths absorbs the small extra in the measured
  // interval.
  EXPECT_DOUBLE_EQ(events[0]["eta"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(events[1]["eta"].get<double>(), 0.0);
}

TEST(CleanProgress, FirstDurationLeavesTheMeanOnceASecondExists) {
  // Chunk 1 took 10 s (start-up included), the rest 1 s each: from the second
  // report on, the eta is 1 s per remaining chunk.
  auto events = cleanEvents({10.0, 1.0, 1.0, 1.0, 1.0});
  ASSERT_EQ(events.size(), 5u);
  // Four chunks remain at 10 s each. One report later three remain at 1 s; had the first duration
  // stayed in the mean, (10 + 1) / 2 = 5.5 s would give 16.5.
  EXPECT_NEAR(events[0]["eta"].get<double>(), 40.0, 0.05);
  EXPECT_NEAR(events[1]["eta"].get<double>(), 3.0, 0.05);
  EXPECT_NEAR(events[2]["eta"].get<double>(), 2.0, 0.05);
  EXPECT_DOUBLE_EQ(events[4]["eta"].get<double>(), 0.0);
  for (const auto& event : events) {
    double tenths = event["eta"].get<double>() * 10;
    EXPECT_DOUBLE_EQ(tenths, std::round(tenths)) << "eta has one decimal";
  }
}

TEST(CleanProgress, EtaRoundsHalfAwayFromZero) {
  // 0.25 s per chunk for one remaining chunk is 2.5 tenths: reported 0.3.
  auto events = cleanEvents({0.25, 0.25, 0.25});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NEAR(events[1]["eta"].get<double>(), 0.3, 1e-9);
}

}  // namespace
