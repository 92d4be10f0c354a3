/*
 * Pins the JSON line of the engine's events in both directions: eventLine must give the exact
 * text, and readEventLine must turn that text back into an equal event. The helpers fill the event
 * structs, which the round-trip cases hold as an EngineEvent variant beside the expected line.
 * Further tests cover lines that yield no event, lines with keys that are unknown or of the wrong
 * type, and the event sink, which must receive the same name and fields that the line is made
 * from.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/protocol/EventStream.h"
#include "engine/protocol/Events.h"

namespace {

ProbeEvent probeOf(double duration, bool hasAudio, bool hasVideo) {
  ProbeEvent event;
  event.duration = duration;
  event.hasAudio = hasAudio;
  event.hasVideo = hasVideo;
  return event;
}

// Leaving audioStreams out keeps the optional empty, and the line then has no "audio_streams" key
// at all.
InfoEvent infoOf(double duration, bool hasVideo, const char* exportKind, double outDuration,
               std::optional<std::int64_t> audioStreams = std::nullopt) {
  InfoEvent event;
  event.duration = duration;
  event.hasVideo = hasVideo;
  event.exportKind = exportKind;
  event.outDuration = outDuration;
  event.audioStreams = audioStreams;
  return event;
}

StageEvent stageOf(const char* name) {
  StageEvent event;
  event.stage = name;
  return event;
}

// An absent output stands for a run without an export: the "output" key is left out, not written
// as null.
DoneEvent doneOf(std::optional<std::string> output, const std::string& before, const std::string& after) {
  DoneEvent event;
  event.output = std::move(output);
  event.before = before;
  event.after = after;
  return event;
}

ErrorEvent errorOf(const std::string& code, const std::string& detail) {
  ErrorEvent event;
  event.code = code;
  event.detail = detail;
  return event;
}

struct RoundTrip {
  const char* title;
  EngineEvent event;
  std::string line;  // as the engine writes it, without its line feed
};

void PrintTo(const RoundTrip& testCase, std::ostream* os) { *os << testCase.title; }

class EventRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Writing and reading are checked against the same literal, so a mistake made alike in writer and
// reader cannot cancel out.
TEST_P(EventRoundTrip, WritesItsLineAndReadsBackTheSameEvent) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(eventLine(c.event), c.line);
  const std::optional<EngineEvent> read = readEventLine(c.line);
  ASSERT_TRUE(read) << c.line;
  // The index tells which event type was read. Checked on its own, it separates a wrong type from
  // a wrong field, since comparing the variants fails for both.
  EXPECT_EQ(read->index(), c.event.index());
  EXPECT_TRUE(*read == c.event) << eventLine(*read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventRoundTrip,
    testing::Values(
        RoundTrip{"probe", probeOf(12.5, true, false),
                  R"({"duration":12.5,"event":"probe","has_audio":true,"has_video":false})"},
        RoundTrip{"info", infoOf(3.0, true, "video", 1.3333333333333333),
                  R"({"duration":3.0,"event":"info","export":"video","has_video":true,"out_duration":1.3333333333333333})"},
        RoundTrip{"info_with_more_audio_streams", infoOf(2.0, false, "audio", 2.0, 3),
                  R"({"audio_streams":3,"duration":2.0,"event":"info","export":"audio","has_video":false,"out_duration":2.0})"},
        RoundTrip{"stage", stageOf(stageName::exporting), R"({"event":"stage","stage":"export"})"},
        RoundTrip{"clean_started_has_a_null_eta", cleanStarted(12, "cpu (libtorch, 4 threads)"),
                  R"j({"device":"cpu (libtorch, 4 threads)","done":0,"eta":null,"event":"progress","stage":"clean","total":12})j"},
        RoundTrip{"clean_progressed", cleanProgressed(3, 12, 4.5),
                  R"({"done":3,"eta":4.5,"event":"progress","stage":"clean","total":12})"},
        RoundTrip{"export_progressed", exportProgressed(0.123),
                  R"({"event":"progress","fraction":0.123,"stage":"export"})"},
        RoundTrip{"done", doneOf("/out/a b_quietlark.mp4", "w/before.wav", "w/after.wav"),
                  R"({"after":"w/after.wav","before":"w/before.wav","event":"done","output":"/out/a b_quietlark.mp4"})"},
        RoundTrip{"done_without_export", doneOf(std::nullopt, "w/original.wav", "w/after.wav"),
                  R"({"after":"w/after.wav","before":"w/original.wav","event":"done"})"},
        RoundTrip{"error_with_escapes", errorOf("unreadable", "say \"no\"\n\\ é"),
                  R"({"code":"unreadable","detail":"say \"no\"\n\\ é","event":"error"})"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

// The sum is 0.30000000000000004, not 0.3, and the comparison is exact, so a writer that rounds to
// fewer than 17 digits fails here.
TEST(EventRoundTrip, NumbersReadBackExactly) {
  const double value = 0.1 + 0.2;
  const std::optional<EngineEvent> read = readEventLine(eventLine(probeOf(value, true, true)));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<ProbeEvent>(*read).duration, value);
}

// JSON has no spelling for infinity, and null already has a meaning for eta, so the whole line
// comes out empty instead of carrying a substitute.
TEST(EventRoundTrip, ANonFiniteNumberGivesAnEmptyLine) {
  EXPECT_EQ(eventLine(cleanProgressed(1, 2, std::numeric_limits<double>::infinity())), "");
}

struct NotAnEvent {
  const char* title;
  std::string line;
};

void PrintTo(const NotAnEvent& testCase, std::ostream* os) { *os << testCase.title; }

class EventReader : public testing::TestWithParam<NotAnEvent> {};

TEST_P(EventReader, GivesNoEventFor) { EXPECT_FALSE(readEventLine(GetParam().line)); }

// The cases fail at successive steps: no text, text that is not JSON, JSON that is not an object,
// an object without "event", a name that is not a string, and a name that is not known. The last
// one shows that names are matched with their case, as "Done" is not "done".
INSTANTIATE_TEST_SUITE_P(Cases, EventReader,
                         testing::Values(NotAnEvent{"empty", ""}, NotAnEvent{"not_json", "not json"},
                                         NotAnEvent{"an_array", "[1,2]"},
                                         NotAnEvent{"no_name", R"({"stage":"clean"})"},
                                         NotAnEvent{"a_name_that_is_not_text", R"({"event":3})"},
                                         NotAnEvent{"an_unknown_name", R"({"event":"whatever"})"},
                                         NotAnEvent{"a_name_in_other_case", R"({"event":"Done"})"}),
                         [](const auto& testCase) { return std::string(testCase.param.title); });

// A known key with a value of the wrong type costs that key alone, not the event: "done" and "eta"
// hold text and count as absent, while "total" stays 4. Written out again, absent fields leave no
// key behind.
TEST(EventReader, KeepsWhatALineHoldsAndNothingElse) {
  const std::optional<EngineEvent> read =
      readEventLine(R"({"event":"progress","stage":"clean","done":"one","total":4,"eta":"soon","extra":1})");
  ASSERT_TRUE(read);
  const ProgressEvent& progress = std::get<ProgressEvent>(*read);
  EXPECT_EQ(progress.stage, std::string(stageName::clean));
  EXPECT_FALSE(progress.done) << "a key of another type counts as absent";
  EXPECT_EQ(progress.total, 4);
  EXPECT_FALSE(progress.eta);
  EXPECT_FALSE(progress.device);
  EXPECT_EQ(eventLine(*read), R"({"event":"progress","stage":"clean","total":4})") << "unknown keys are not kept";
}

// The eta is an optional inside an optional. The outer one says whether the key was there, the
// inner one whether it held a number, so null gives a present outer and an empty inner value. Code
// that tests the outer one alone would take null for a number.
TEST(EventReader, TellsANullEtaFromAnAbsentOne) {
  const auto first = std::get<ProgressEvent>(*readEventLine(R"({"event":"progress","stage":"clean","eta":null})"));
  ASSERT_TRUE(first.eta);
  EXPECT_FALSE(*first.eta);
  const auto exporting = std::get<ProgressEvent>(*readEventLine(R"({"event":"progress","stage":"export"})"));
  EXPECT_FALSE(exporting.eta);
}

// 1.5 is neither cut to 1 nor rounded to 2; the count is dropped and the rest of the event is
// kept.
TEST(EventReader, AnIntegerCountIsNotReadFromAFraction) {
  const auto progress = std::get<ProgressEvent>(*readEventLine(R"({"event":"progress","done":1.5,"total":2})"));
  EXPECT_FALSE(progress.done);
  EXPECT_EQ(progress.total, 2);
}

// What a command's sink receives is the same event as the line.
TEST(EmitEvent, HandsTheSinkTheEventsNameAndFields) {
  // Keeps the name and fields of the last emit, so that they can be examined after emitEvent
  // returns.
  struct Kept : EventSink {
    std::string name;
    EventFields fields;
    void emit(const std::string& eventName, EventFields eventFields) override {
      name = eventName;
      fields = std::move(eventFields);
    }
  } sink;
  emitEvent(sink, doneOf("o.wav", "b.wav", "a.wav"));
  EXPECT_EQ(sink.name, eventName::done);
  // A line built from the name and fields given to the sink must equal the line built from the
  // event itself, so both routes to a host agree.
  EXPECT_EQ(eventLine(sink.name, sink.fields), eventLine(doneOf("o.wav", "b.wav", "a.wav")));
  EXPECT_EQ(sink.fields.count(eventNameKey), 0u) << "the name is added by the line's writer";
}

}  // namespace
