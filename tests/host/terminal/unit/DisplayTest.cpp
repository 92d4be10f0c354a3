/*
 * Checks the text people see in the terminal: the progress block, the times in it, the summary of
 * a batch and the words for a failure. The tests fill JobProgress and JobResult by hand and pass
 * the current time in, so no result depends on a real clock or a running engine. Expected lines
 * are compared character by character, spaces included, so a change of layout shows up here. The
 * pause test also feeds an engine event through applyEvent, to check the time left that follows
 * from it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/protocol/ErrorCodes.h"
#include "host/terminal/Batch.h"
#include "host/client/FailureWords.h"
#include "host/terminal/Summary.h"
#include "host/terminal/TerminalBlock.h"
#include "host/client/TextLayout.h"

namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// The zero point of the clock. Every moment in these tests is an offset from it.
const Clock::time_point start{};

// A finished stage gets the fraction 1.0 whatever is passed as fraction; a running one keeps the
// value given, or none when its share is unknown. Tests that need a time left set eta and etaTime
// afterwards.
StageProgress stage(const std::string& name, int startedMs, std::optional<int> finishedMs,
                    std::optional<double> fraction = std::nullopt) {
  StageProgress s;
  s.name = name;
  s.started = start + milliseconds(startedMs);
  if (finishedMs) s.finished = start + milliseconds(*finishedMs);
  s.fraction = finishedMs ? std::optional<double>(1.0) : fraction;
  return s;
}

TEST(TerminalBlock, OneBarPerStageWithTimeTakenOrLeft) {
  JobProgress progress;
  progress.stages = {stage("extract", 0, 400), stage("load", 400, 1500), stage("clean", 1500, std::nullopt, 0.42)};
  progress.stages[2].eta = 65.2;
  // The estimate was made at the very moment of drawing, so none of it has run down: 65.2 s is
  // shown rounded up as 1:06. The bar has 34 cells, and 0.42 of them is 14.28, drawn as 14.
  progress.stages[2].etaTime = start + milliseconds(2000);
  const Lines lines = terminalBlock("talk.mp4", progress, RunState::running, start + milliseconds(2000), 80);
  EXPECT_EQ(lines, (Lines{
                       "talk.mp4",
                       "  extract sound [##################################] 100%  0.4 s",
                       "  load model    [##################################] 100%  1.1 s",
                       "  remove noise  [##############....................]  42%  ETA 1:06",
                   }));
}

TEST(TerminalBlock, WordsAtTheEndOfTheStageUnderWay) {
  JobProgress progress;
  // With no fraction the bar stays empty and the five columns of the percentage are blank, which
  // is why each ending begins with seven spaces.
  progress.stages = {stage("load", 0, std::nullopt)};
  struct Case {
    RunState state;
    std::string device;
    std::string ending;
  };
  const std::vector<Case> cases{
      {RunState::running, "", "       2.5 s..."},
      {RunState::running, "cpu (libtorch)", "       on cpu (libtorch)"},
      {RunState::failed, "", "       failed"},
      {RunState::stopped, "", "       stopped"},
  };
  for (const Case& c : cases) {
    // Set anew in each round because progress is shared by the cases. Once a device is known, its
    // name takes the place of the elapsed time.
    progress.stages[0].device = c.device;
    const Lines lines = terminalBlock("x", progress, c.state, start + milliseconds(2500), 60);
    // ASSERT stops the test here, since lines[1] would be read out of bounds if the stage line
    // were absent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  load model    [..............]" + c.ending);
  }
}

// At 40 columns the bar narrows so that the time left still fits whole;
// narrower still, the bar goes and the time stays.
TEST(TerminalBlock, TheTimeLeftFitsANarrowTerminal) {
  JobProgress progress;
  progress.stages = {stage("clean", 0, std::nullopt, 0.5)};
  progress.stages[0].eta = 3723;
  progress.stages[0].etaTime = start;
  const std::vector<std::pair<int, std::string>> cases{
      {40, "  remove noise  [#..]  50%  ETA 1:02:03"},
      {36, "  remove noise   50%  ETA 1:02:03"},
      {50, "  remove noise  [#####.....]  50%  ETA 1:02:03"},
  };
  for (const auto& [columns, line] : cases) {
    const Lines lines = terminalBlock("x", progress, RunState::running, start, columns);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], line) << columns;
  }
}

// Ctrl-Z until fg: the time left counts on from where it was, and the time
// so far leaves the pause out.
TEST(JobProgress, APauseIsNotCountedInTheTimes) {
  JobProgress progress;
  progress.stages = {stage("extract", 0, 500), stage("clean", 500, std::nullopt, 0.5)};
  progress.stages[1].eta = 10;
  progress.stages[1].etaTime = start + milliseconds(1000);
  // Moves the times of the running stage on by the 60 s: its start from 0.5 s to 60.5 s, its
  // estimate from 1 s to 61 s. At 64 s, 3 of the estimated 10 s have passed, leaving 7, and the
  // stage has worked for 3.5 s.
  leaveOutPause(progress, std::chrono::seconds(60));
  const Clock::time_point now = start + milliseconds(64000);
  EXPECT_NEAR(*secondsLeft(progress.stages[1], now), 7.0, 1e-9);
  EXPECT_NEAR(secondsBetween(progress.stages[1].started, now), 3.5, 1e-9);
  EXPECT_EQ(progress.stages[0].started, start) << "a finished stage keeps its times";
  EXPECT_EQ(*progress.stages[0].finished, start + milliseconds(500));

  // The engine's next estimate counts the minute as work; the share done
  // and the time worked tell the time left instead: 7.5 s of work for 75%.
  applyEvent(progress, nlohmann::json::parse(R"({"event":"progress","stage":"clean","done":3,"total":4,"eta":30.0})"),
             start + milliseconds(68000));
  // 68 - 60.5 is 7.5 s of work for three quarters, so the last quarter takes 7.5 / 3 = 2.5 s, not
  // the 30 s the event reports.
  EXPECT_NEAR(*secondsLeft(progress.stages[1], start + milliseconds(68000)), 2.5, 1e-9);
}

TEST(TerminalBlock, AnInputWithSeveralAudioStreamsSaysWhichIsCleaned) {
  JobProgress progress;
  progress.audioStreams = 3;
  progress.stages = {stage("extract", 0, std::nullopt)};
  const Lines lines = terminalBlock("talk.mkv", progress, RunState::running, start + milliseconds(200), 80);
  // The note about the streams stands between the file name and the stage line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "  3 audio streams: only the first is cleaned");
  // A video result keeps the others after the cleaned one.
  progress.videoResult = true;
  EXPECT_EQ(terminalBlock("talk.mkv", progress, RunState::running, start, 80)[1],
            "  3 audio streams: the first is cleaned, the others kept as they are");
  // With a single stream there is nothing to explain, so the note goes even though videoResult is
  // still set.
  progress.audioStreams = 1;
  EXPECT_EQ(terminalBlock("talk.mkv", progress, RunState::running, start, 80).size(), 2u);
}

TEST(TerminalBlock, LinesStayNarrowerThanTheTerminal) {
  JobProgress progress;
  progress.stages = {stage("clean", 0, std::nullopt, 0.5)};
  for (int columns : {20, 40, 60, 200}) {
    for (const std::string& line : terminalBlock(std::string(300, 'n') + ".mp4", progress, RunState::running,
                                                 start + milliseconds(1000), columns)) {
      // Strictly less: the last column stays free at every width, even for a name of 304
      // characters.
      EXPECT_LT(columnsOf(line), static_cast<size_t>(columns)) << line;
    }
  }
}

TEST(TextLayout, FittingKeepsBothEndsAndWholeCharacters) {
  EXPECT_EQ(fitColumns("short.mp4", 9), "short.mp4");
  // Three dots replace the middle and the rest is shared out, the head taking the odd column: 12 -
  // 3 = 9 gives 5 in front and 4 behind.
  EXPECT_EQ(fitColumns("a-long-recording.mp4", 12), "a-lon....mp4");
  // Columns are counted, not bytes: é takes two bytes in UTF-8, and a cut between them would leave
  // a broken character.
  EXPECT_EQ(fitColumns("ééééééééé.wav", 9), "ééé...wav");
  EXPECT_EQ(columnsOf("ééé...wav"), 9u);
  // Two columns have no room for the dots, so the text is simply cut.
  EXPECT_EQ(fitColumns("abcdef", 2), "ab");
  EXPECT_EQ(cutColumns("ééé.wav", 2), "éé");
  // Control characters become question marks. Otherwise a file name holding ESC [2J would clear
  // the screen when printed.
  EXPECT_EQ(displayable("a\x1b[2Jb\nc\x7f"), "a?[2Jb?c?");
}

TEST(TextLayout, WrappingBreaksAtSpacesOnly) {
  EXPECT_EQ(wrapWords("one two three four", 9, "  "), (Lines{"one two", "  three", "  four"}));
  // The text's own indent stays on the first line; the third argument indents only the lines that
  // follow and counts towards the width.
  EXPECT_EQ(wrapWords("  keeps its indent and goes on", 16, "    "),
            (Lines{"  keeps its", "    indent and", "    goes on"}));
  // A word longer than the line is kept whole on a line of its own and may overrun the width, so a
  // path can still be copied.
  EXPECT_EQ(wrapWords("a /a/path/longer/than/the/line b", 10, " "), (Lines{"a", " /a/path/longer/than/the/line", " b"}));
  EXPECT_EQ(wrapWords("fits", 80, "  "), (Lines{"fits"}));
  // Empty text gives one empty line, not an empty list.
  EXPECT_EQ(wrapWords("", 80, "  "), (Lines{""}));
  for (const std::string& line : wrapWords("quietlark: stopped by Ctrl-C. long-recording-of-the-meeting.mp4 was "
                                           "stopped during remove noise at 36%. Not started: 3 files.",
                                           79, "    ")) {
    EXPECT_LE(columnsOf(line), 79u) << line;
    EXPECT_NE(line.back(), ' ') << line;
  }
}

TEST(TextLayout, Times) {
  // The unit is chosen after rounding: 59.96 would round to 60.0 s, so it is shown as 1:00. A
  // negative time counts as zero.
  const std::vector<std::pair<double, std::string>> seconds{
      {0, "0.0 s"},   {4.24, "4.2 s"},    {59.9, "59.9 s"}, {59.96, "1:00"},
      {65.4, "1:05"}, {3723, "1:02:03"}, {-1, "0.0 s"}};
  for (const auto& [value, text] : seconds) EXPECT_EQ(formatSeconds(value), text) << value;
  // A time left is rounded up, so 0.2 s still shows 0:01 and 0:00 means that nothing is left.
  const std::vector<std::pair<double, std::string>> clocks{{0, "0:00"}, {0.2, "0:01"}, {7, "0:07"}, {65.2, "1:06"},
                                                           {3600, "1:00:00"}};
  for (const auto& [value, text] : clocks) EXPECT_EQ(formatClock(value), text) << value;
}

JobResult resultOf(const std::string& file, JobEnd end) {
  JobResult result;
  result.file = file;
  result.workDirectory = "/cache/quietlark/work/" + file + "-0123456789abcdef";
  result.end = end;
  return result;
}

TEST(Summary, OneEntryPerFileAndTheTotals) {
  JobResult done = resultOf("talk.mp4", JobEnd::done);
  done.seconds = 30.6;
  done.progress.duration = 90.0;
  // 90 s of sound at 1.5x last 60 s. The real-time factor is the time taken over the original
  // length: 30.6 / 90 = 0.34.
  done.progress.outDuration = 60.0;
  done.progress.output = "/clips/talk_quietlark_1.5x.mp4";
  JobResult failed = resultOf("silent.mp4", JobEnd::failed);
  failed.failure = FailureReport{"there is no sound in this file", "no_audio: /clips/silent.mp4"};
  JobResult stopped = resultOf("long.mp4", JobEnd::stopped);
  // A share of 0.375 is shown as 37%: the percentage is cut, not rounded.
  stopped.progress.stages = {stage("clean", 0, std::nullopt, 0.375)};
  stopped.interruptedBy = 2;
  // The 2 beside the results is the signal that ended the batch, SIGINT. It makes the exit status
  // 128 + 2 = 130, although one of the files failed by itself.
  const BatchOutcome outcome{{done, failed, stopped, resultOf("next.mp4", JobEnd::notStarted)}, 2};

  EXPECT_EQ(summaryLines(outcome),
            (Lines{
                "",
                "Summary",
                "  talk.mp4: done in 30.6 s (1:30 of sound, 1:00 after the speed change, real-time factor 0.34)",
                "    -> /clips/talk_quietlark_1.5x.mp4",
                "  silent.mp4: failed",
                "  long.mp4: stopped during remove noise at 37%",
                "  next.mp4: not started",
                "1 file done, 1 failed, 1 stopped, 1 not started.",
            }));
  EXPECT_EQ(stopNotice(outcome),
            "quietlark: stopped by Ctrl-C. long.mp4 was stopped during remove noise at 37%. Not started: 1 file.\n");
  // Without a signal there is no notice to print.
  EXPECT_EQ(stopNotice(BatchOutcome{{done}, std::nullopt}), "");
  EXPECT_EQ(exitStatusOf(outcome), 130);
}

// A code added to the wire without words here would reach people as "the
// engine failed".
TEST(FailureWords, EveryCodeOfTheWireHasWordsOfItsOwn) {
  std::set<std::string> seen;
  for (const char* code : allErrorCodes) {
    // The detail must differ from the work directory here, because missing_file with that
    // directory as its detail gets other words.
    const std::string words = describeEngineFailure({code, "x"}, "/w").words;
    EXPECT_NE(words, "the engine failed") << code;
    // insert reports false in second when the words are already in the set, so two codes with the
    // same words fail here.
    EXPECT_TRUE(seen.insert(words).second) << code << " shares its words: " << words;
  }
}

TEST(FailureWords, EachEngineCodeInPlainWordsWithTheDetailBeneath) {
  const std::vector<std::pair<std::string, std::string>> words{
      {"missing_file", "the file does not exist"},
      {"unreadable", "this file cannot be read as sound or video"},
      {"no_audio", "there is no sound in this file"},
      {"extract_failed", "the sound could not be taken out of this file"},
      {"speed_failed", "the speed of the sound could not be changed"},
      {"export_failed", "the result could not be written"},
      {"disk", "the disk is full"},
      {"unexpected", "something unexpected went wrong in the engine"},
      {"bad_speed", "the speed is out of range (0.1 to 100)"},
      {"bad_mix", "the mix is out of range (0 to 1)"},
      {"usage", "the engine did not accept its command line"},
      {"brand_new", "the engine failed"},
  };
  for (const auto& [code, text] : words) {
    const FailureReport report = describeEngineFailure({code, "the detail"}, "/w");
    EXPECT_EQ(report.words, text) << code;
    EXPECT_EQ(report.detail, code + ": the detail");
  }
  // With no detail the code stands alone, without a colon.
  EXPECT_EQ(describeEngineFailure({"disk", ""}, "/w").detail, "disk");
  // The same code reads differently when the detail is the work directory: what is missing then is
  // the kept work, not the file the user named.
  EXPECT_EQ(describeEngineFailure({"missing_file", "/w"}, "/w").words,
            "the work kept from its clean is gone: clean it again");
  EXPECT_EQ(describeEngineFailure({"bad_speed", "the work files in /w were made at a speed of about 1.5, not 2"}, "/w")
                .words,
            "the work kept from its clean does not fit its speed: clean it again");
}

// ffmpeg's own prefix and its repeats are trimmed; what it said stays.
TEST(FailureWords, TheToolsDetailIsTrimmed) {
  const std::string detail =
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c1a2b3c0] moov atom not found\n"
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c1a2b3c0] moov atom not found\n"
      "[out#0/mp4 @ 0x5612] Could not find tag for codec vp8 in stream #0, codec not currently supported in "
      "container\n"
      "Error opening output file /x/y.mp4.\n" + std::string(300, 'z') + "\n";
  const FailureReport report = describeEngineFailure({"export_failed", detail}, "/w");
  // The bracketed prefixes are gone, the repeated line appears once, and the 300 z are cut to 200
  // columns, 197 and three dots.
  EXPECT_EQ(report.detail,
            "export_failed: moov atom not found\n"
            "Could not find tag for codec vp8 in stream #0, codec not currently supported in container\n"
            "Error opening output file /x/y.mp4.\n" +
                std::string(197, 'z') + "...");
  // Only the bracketed part is removed; the x: after it belongs to the message.
  EXPECT_EQ(describeEngineFailure({"unreadable", "[in#0 @ 0x1] x: Invalid data"}, "/w").detail,
            "unreadable: x: Invalid data");
}

TEST(FailureWords, SilentEndKeepsTheLastLinesOfStandardError) {
  // Five lines are kept, 3 to 7, in their order and without the final newline.
  const FailureReport report = describeSilentEnd(134, "1\n2\n\n3\n4\n5\n6\n7\n");
  EXPECT_EQ(report.words, "the engine stopped without saying why (exit status 134)");
  EXPECT_EQ(report.detail, "3\n4\n5\n6\n7");
}

}  // namespace
