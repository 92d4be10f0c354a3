// quietlark against a fake engine that plays canned events: what a person
// sees on a terminal and through a pipe, a batch with a failing file, Ctrl-C,
// the engine's command lines, and where the engine and the model are found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/HostTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using hosttest::lines;
using hosttest::occurrences;
using hosttest::timeTaken;
using testsupport::CommandResult;
using testsupport::TempDir;

// The duration of 12.5 comes back in the summary as "12.5 s of sound".
const std::string infoEvent =
    R"({"duration":12.5,"event":"info","export":"video","has_video":true,"out_duration":12.5})";
const std::string extractEvent = R"({"event":"stage","stage":"extract"})";
const std::string loadEvent = R"({"event":"stage","stage":"load"})";
// The raw string needs the delimiter j because the device name ends in a bracket followed by a
// quote, which would close a plain raw string.
const std::string cleanStart =
    R"j({"device":"cpu (fake)","done":0,"eta":null,"event":"progress","stage":"clean","total":10})j";
// 4 of 10 is the 40% the tests look for, and the estimate of 6.0 s is shown as "ETA 0:06".
const std::string cleanFour = R"({"done":4,"eta":6.0,"event":"progress","stage":"clean","total":10})";
const std::string cleanAll = R"({"done":10,"eta":0.0,"event":"progress","stage":"clean","total":10})";
const std::string exportEvent = R"({"event":"stage","stage":"export"})";
const std::string exportHalf = R"({"event":"progress","fraction":0.5,"stage":"export"})";

// The path is put into the JSON as it is, so it must hold no quote or backslash.
std::string doneEvent(const std::string& output) {
  return R"({"after":"/w/after.wav","before":"/w/original.wav","event":"done","output":")" + output + R"("})";
}

// Each step becomes one line; an empty step leaves a blank line. The JSON test also uses this to
// build the output it expects.
std::string script(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += step + "\n";
  return text;
}

// A whole run of `process`, with `pause` (a step or none) after chunk 4.
std::string goodRun(const std::string& output, const std::string& pause = "") {
  return script({infoEvent, extractEvent, loadEvent, cleanStart, cleanFour, pause, cleanAll, exportEvent, exportHalf,
                 doneEvent(output)});
}

// quietlark installed in a directory of its own, with the fake engine beside
// it, a cache directory, and inputs that are the fake's scripts.
class FakeEngine : public testing::Test {
 protected:
  // quietlark looks for its engine in its own directory, so both are copied into bin, the fake
  // under the real engine's name. The bytes of a real model are not needed, but a readable header
  // is: quietlark checks it before any run.
  void SetUp() override {
    fs::create_directories(bin());
    fs::copy_file(QUIETLARK_HOST_PATH, host());
    const std::string fake = std::string(QUIETLARK_TEST_SOURCE_DIR) + "/host/client/fixtures/fake_engine.sh";
    fs::copy_file(fake, bin() + "/quietlark_engine");
    fs::create_directories(directory.file("models"));
    writeModel(model());
  }

  // A weights file with no tensors: its header reads, and the fake engine
  // reads no further.
  static void writeModel(const std::string& path) { testsupport::writeFile(path, std::string("\x02\0\0\0\0\0\0\0{}", 10)); }

  std::string bin() const { return directory.file("bin"); }
  std::string host() const { return bin() + "/quietlark"; }
  // The models folder lies beside bin, the first place searched for a shipped model, so most tests
  // need no --weights.
  std::string model() const { return directory.file("models/default.safetensors"); }
  std::string log() const { return directory.file("engine.log"); }
  std::string cache() const { return directory.file("cache"); }

  // The "recording" is itself the script the fake engine plays. Using a name again replaces its
  // script.
  std::string input(const std::string& name, const std::string& steps) const {
    testsupport::writeFile(directory.file(name), steps);
    return directory.file(name);
  }

  // The cache lies in the test's own directory, which is new for each test, so no kept work
  // carries over from one to another.
  std::map<std::string, std::string> environment() const {
    return {{"FAKE_ENGINE_LOG", log()}, {"XDG_CACHE_HOME", cache()}};
  }

  // Runs with output to pipes and not to a terminal, so the plain form of the messages is what
  // comes back.
  CommandResult run(const std::vector<std::string>& arguments) const {
    return hosttest::runHost(host(), arguments, environment());
  }

  // The engine's runs, one line of arguments each, and the signals it got.
  std::vector<std::string> engineLog() const { return lines(testsupport::readFile(log())); }

  // The environment is written into the command line because TerminalSession passes none. The cd
  // lets tests give short relative names, which keeps the rows on the screen predictable.
  std::string terminalCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words{host()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return "cd " + directory.path() + " && " + hosttest::commandLine(environment(), words);
  }

  TempDir directory;
};

TEST_F(FakeEngine, TerminalShowsOneBarPerStageRedrawnInPlace) {
  const std::string go = directory.file("go");
  // The fake stops after chunk 4 until the file `go` exists, so the screen can be read at 40%
  // without a race.
  const std::string talk = input("talk.mp4", goodRun("/out/talk_quietlark.mp4", "wait-for " + go));
  hosttest::TerminalSession terminal(directory, terminalCommand({"clean", "talk.mp4"}));

  const std::string during = terminal.waitFor("ETA");
  // The estimate of 6 s counts down while the test looks at the screen, so any value from 0:06 to
  // 0:00 is right.
  EXPECT_TRUE(std::regex_search(during, std::regex(R"(\n  remove noise  \[#+\.+\]  40%  ETA 0:0[0-6])")))
      << during;
  EXPECT_TRUE(std::regex_search(during, std::regex(R"(\n  extract sound \[#+\] 100%  )" + timeTaken))) << during;
  EXPECT_EQ(occurrences(during, "write result"), 0u) << "a stage is shown once it begins:\n" << during;

  // Creating the file lets the fake engine go on to the end.
  testsupport::writeFile(go, "");
  const std::string after = terminal.waitFor("exit status");
  for (const std::string label : {"extract sound", "load model", "remove noise", "write result"}) {
    // Printing a new line for each update would leave the label on the screen several times.
    EXPECT_EQ(occurrences(after, label), 1u) << label << " is redrawn in place, not repeated:\n" << after;
  }
  EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n  remove noise  \[#+\] 100%  )" + timeTaken))) << after;
  EXPECT_EQ(occurrences(after, "40%"), 0u) << after;
  // tmux obeys the escape sequences it understands, so one seen in the captured text would have
  // been printed as plain characters.
  EXPECT_EQ(occurrences(after, "\x1b"), 0u) << "escape sequences are the terminal's business:\n" << after;
  EXPECT_NE(after.find("  talk.mp4: done in "), std::string::npos) << after;
  EXPECT_NE(after.find("    -> /out/talk_quietlark.mp4"), std::string::npos) << after;
  EXPECT_NE(after.find("exit status 0"), std::string::npos) << after;
}

TEST_F(FakeEngine, TerminalBarsFitANarrowTerminal) {
  const std::string name = "a-rather-long-recording-name-from-the-field-recorder-take-12.mp4";
  input(name, goodRun("/out/x.mp4"));
  constexpr int columns = 50;
  hosttest::TerminalSession terminal(directory, terminalCommand({"clean", name}), columns);
  const std::vector<std::string> shown = lines(terminal.waitFor("exit status"));
  // The block of bars: the title line and one line per stage, none wrapped.
  ASSERT_GE(shown.size(), 5u);
  // The name has 64 characters. Its first 23, three dots and its last 23 make 49, one less than
  // the 50 columns, and the end of the name with its extension stays readable.
  EXPECT_EQ(shown[0], "a-rather-long-recording...ld-recorder-take-12.mp4");
  for (size_t i = 1; i < 5; ++i) {
    // Labels are padded to 13 characters, the length of "extract sound", and the bar shrinks to
    // 10. With the brackets, the percentage and the spaces that makes 35 columns before the time.
    EXPECT_TRUE(std::regex_match(shown[i], std::regex("  [a-z ]{13} \\[#{10}\\] 100%  " + timeTaken))) << shown[i];
  }
}

TEST_F(FakeEngine, PipeGetsPlainLines) {
  const std::string talk = input("talk.mp4", goodRun("/out/talk_quietlark.mp4"));
  const CommandResult result = run({"clean", talk});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> shown = lines(result.out);
  // Progress at 0 of 10 gives the line that names the device, and later progress gives a
  // percentage. A stage that reports no progress gets a single line.
  const std::vector<std::string> expectedStart{
      talk + ": extract sound",
      talk + ": load model",
      talk + ": remove noise on cpu (fake)",
      talk + ": remove noise 40% (ETA 0:06)",
      talk + ": remove noise 100%",
      talk + ": write result",
  };
  ASSERT_GE(shown.size(), expectedStart.size() + 6) << result.out;
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6), expectedStart) << result.out;
  // The engine gives no estimate for this stage. The time left is scaled from the real time taken,
  // so only its form can be checked.
  EXPECT_TRUE(std::regex_match(shown[6], std::regex(".*: write result 50% \\(ETA \\d+:\\d\\d\\)"))) << shown[6];
  EXPECT_EQ(shown[7], talk + ": write result 100%");
  EXPECT_TRUE(std::regex_match(shown[8], std::regex(".*: done in " + timeTaken + " -> /out/talk_quietlark.mp4")))
      << shown[8];
  EXPECT_EQ(shown[9], "");
  EXPECT_EQ(shown[10], "Summary");
  // The time and the real-time factor depend on the machine and are matched by pattern; the length
  // of the sound is fixed by the info event.
  EXPECT_TRUE(std::regex_match(shown[11], std::regex("  .*talk.mp4: done in " + timeTaken + " \\(12\\.5 s of sound, "
                                                     "real-time factor \\d+\\.\\d\\d\\)")))
      << shown[11];
  EXPECT_EQ(shown[12], "    -> /out/talk_quietlark.mp4");
  EXPECT_EQ(shown.back(), "1 file done.");
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no terminal codes in a pipe";
  EXPECT_EQ(result.err, "");
}

TEST_F(FakeEngine, BatchGoesOnPastAFailingFileAndExitsWithOne) {
  const std::string first = input("first.mp4", goodRun("/out/first_quietlark.mp4"));
  // The engine names the fault in an error event and then exits with 1; the words for people come
  // from quietlark, with the event's code and detail on the line below.
  const std::string silent =
      input("silent.mp4", script({R"({"code":"no_audio","detail":"/x/silent.mp4","event":"error"})", "exit 1"}));
  const std::string last = input("last.mp4", goodRun("/out/last_quietlark.mp4"));
  const CommandResult result = run({"clean", first, silent, last});
  EXPECT_EQ(result.status, 1);
  // The log has one line for each start of the engine, so three lines mean that the failure in the
  // middle did not end the batch.
  ASSERT_EQ(engineLog().size(), 3u) << "every file runs";
  // The fake engine's inputs are its scripts: text files, and told as such.
  EXPECT_EQ(result.err, "quietlark: " + silent + ": this file is not a sound or video file\n    no_audio: /x/silent.mp4\n");
  const std::vector<std::string> shown = lines(result.out);
  const auto start = std::find(shown.begin(), shown.end(), "Summary");
  // The heading, two lines for each finished file, one for the failed file and the closing count:
  // 1 + 2 + 1 + 2 + 1 = 7.
  ASSERT_EQ(shown.end() - start, 7) << result.out;
  const std::vector<std::string> summary(start, shown.end());
  EXPECT_EQ(summary[0], "Summary");
  EXPECT_NE(summary[1].find(first + ": done in "), std::string::npos) << summary[1];
  EXPECT_EQ(summary[2], "    -> /out/first_quietlark.mp4");
  EXPECT_EQ(summary[3], "  " + silent + ": failed") << "why is said once, on standard error";
  EXPECT_EQ(occurrences(result.out + result.err, "is not a sound or video file"), 1u) << result.out << result.err;
  EXPECT_NE(summary[4].find(last + ": done in "), std::string::npos) << summary[4];
  EXPECT_EQ(summary[6], "2 files done, 1 failed.");
}

TEST_F(FakeEngine, EngineEndingWithoutAnEventIsAFailureWithItsWords) {
  struct Case {
    std::string steps;
    std::string err;
  };
  // In the first row the engine's own words are recognised and explained. In the second they are
  // not, so the exit status is given with them. The third has no complaint at all, yet a run
  // without a done event is still a failure.
  const std::vector<Case> cases{
      {script({infoEvent, loadEvent, "stderr missing weight dense_encoder.dense_conv_1.0.weight", "exit 1"}),
       ": the model file does not fit this engine\n    missing weight dense_encoder.dense_conv_1.0.weight\n"},
      {script({infoEvent, "stderr Segmentation fault", "exit 139"}),
       ": the engine stopped without saying why (exit status 139)\n    Segmentation fault\n"},
      {script({infoEvent}), ": the engine ended without finishing\n"},
  };
  for (const Case& c : cases) {
    // The same name is used for each row, so every turn overwrites the script of the one before.
    const std::string file = input("broken.mp4", c.steps);
    const CommandResult result = run({"clean", file});
    EXPECT_EQ(result.status, 1) << c.steps;
    EXPECT_EQ(result.err, "quietlark: " + file + c.err);
  }
}

TEST_F(FakeEngine, CtrlCStopsTheEngineWithSigtermAndLeavesTheRest) {
  // The "hang" step keeps the engine alive after the first chunk, so only a signal can end this
  // run.
  input("long.mp4", script({infoEvent, extractEvent, loadEvent, cleanStart,
                            R"({"done":1,"eta":9.0,"event":"progress","stage":"clean","total":10})", "hang"}));
  input("next.mp4", goodRun("/out/next_quietlark.mp4"));
  hosttest::TerminalSession terminal(directory, terminalCommand({"clean", "long.mp4", "next.mp4"}));
  // Ctrl-C is pressed only once 10% is on the screen, so the stage and percentage in the stopped
  // message are known.
  terminal.waitFor("10%");
  terminal.press("C-c");
  const std::string shown = terminal.waitFor("exit status");
  // 130 is the shell's usual status for a program ended by Ctrl-C: 128 plus 2, the number of
  // SIGINT.
  EXPECT_NE(shown.find("exit status 130"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\n  remove noise  \[#+\.+\]  10%  stopped)"))) << shown;
  EXPECT_NE(shown.find("  long.mp4: stopped during remove noise at 10%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  next.mp4: not started"), std::string::npos) << shown;
  EXPECT_NE(shown.find("quietlark: stopped by Ctrl-C."), std::string::npos) << shown;
  const std::vector<std::string> log = engineLog();
  // One line for the run and one for the signal. A start of next.mp4 would add a third. The local
  // `log` hides the method, hence this->log() for the path.
  ASSERT_EQ(log.size(), 2u) << testsupport::readFile(this->log());
  EXPECT_EQ(log[0].rfind("process --input long.mp4 ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "SIGTERM") << "the engine is asked to stop with SIGTERM and never sees the SIGINT";
}

// At 80 columns the Ctrl-C notice and the summary break between words: each
// row of the screen ends a word, and the rows put together are the text.
TEST_F(FakeEngine, AtEightyColumnsNoticesWrapBetweenWords) {
  // Long enough, at 80 columns, to push the notice past one row.
  const std::string longName = "the-long-recording-of-the-monthly-meeting.mp4";
  input(longName, script({infoEvent, extractEvent, loadEvent, cleanStart,
                          R"({"done":3,"eta":9.0,"event":"progress","stage":"clean","total":10})", "hang"}));
  input("next.mp4", goodRun("/out/next_quietlark.mp4"));
  input("last.mp4", goodRun("/out/last_quietlark.mp4"));
  hosttest::TerminalSession terminal(directory, terminalCommand({"clean", longName, "next.mp4", "last.mp4"}), 80);
  terminal.waitFor("30%");
  terminal.press("C-c");
  const std::vector<std::string> rows = lines(terminal.waitFor("exit status"));
  const auto first = std::find_if(rows.begin(), rows.end(),
                                  [](const std::string& row) { return row.rfind("quietlark: stopped by", 0) == 0; });
  ASSERT_NE(first, rows.end());
  std::string notice = *first;
  // Rows that carry on the notice start with four spaces. Each is stripped of them and joined with
  // one space, so the result equals the plain sentence only if every break fell between words.
  for (auto row = first + 1; row != rows.end() && row->rfind("    ", 0) == 0; ++row) notice += " " + row->substr(4);
  EXPECT_EQ(notice, "quietlark: stopped by Ctrl-C. " + longName +
                        " was stopped during remove noise at 30%. Not started: 2 files.");
  EXPECT_GT(std::count_if(first, rows.end(), [](const std::string& row) { return row.rfind("    ", 0) == 0; }), 0)
      << "the notice is longer than a row";
  // A row that filled all 80 columns could have been broken by the terminal in the middle of a
  // word, so each has to stay shorter.
  for (const std::string& row : rows) EXPECT_LT(row.size(), 80u) << row;
}

// The state letter of a process ('T' when stopped), after its name in /proc/PID/stat.
char processState(const std::string& pid) {
  // The name stands in brackets and may itself hold brackets or spaces, so the last ") " is the
  // one that ends it. In "12 (a) b) T 1" the state is the T. Without such a mark the answer is
  // '?'.
  const std::string stat = testsupport::readFile("/proc/" + pid + "/stat");
  const size_t nameEnd = stat.rfind(") ");
  return nameEnd == std::string::npos ? '?' : stat[nameEnd + 2];
}

// Looks up to 200 times, 25 ms apart, so it gives up after about 5 s. The last state seen is
// returned, so a failed check shows what the process was doing instead.
char awaitState(const std::string& pid, char wanted) {
  char state = processState(pid);
  for (int tries = 0; tries < 200 && state != wanted; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = processState(pid);
  }
  return state;
}

TEST_F(FakeEngine, CtrlZPausesTheEngineTooAndFgGoesOn) {
  const std::string go = directory.file("go");
  input("talk.mp4", goodRun("/out/talk_quietlark.mp4", "wait-for " + go));
  // Ctrl-Z and fg need a shell with job control, which an interactive bash has. Its startup files
  // are left out so that a person's own settings cannot change what the screen shows.
  hosttest::TerminalSession terminal(directory, hosttest::commandLine({}, {"bash", "--norc", "--noprofile", "-i"}));
  terminal.type(terminalCommand({"clean", "talk.mp4"}));
  terminal.waitFor("40%");
  // The fake engine leaves its process id beside the log. By the time 40% is shown it has been
  // started, so the file can be read.
  const std::string engine = lines(testsupport::readFile(log() + ".pid")).at(0);

  terminal.press("C-z");
  // bash prints this word when the job in the foreground has been suspended.
  terminal.waitFor("Stopped");
  EXPECT_EQ(awaitState(engine, 'T'), 'T') << "the engine, in a process group of its own, is paused with us";
  // What the engine waits for is now there. Were it still running it would go on, so finding it in
  // state T after 300 ms shows that it is truly paused.
  testsupport::writeFile(go, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(processState(engine), 'T');

  // Written so that the line typed does not itself show "exit status".
  terminal.type("fg; printf 'exit %s %s\\n' status $?");
  const std::string shown = terminal.waitFor("exit status");
  // The status is that of quietlark brought back by fg, so it shows that both it and the engine
  // went on and finished.
  EXPECT_NE(shown.find("exit status 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("    -> /out/talk_quietlark.mp4"), std::string::npos) << shown;
}

TEST_F(FakeEngine, JsonPassesTheEngineLinesThroughEachNamingItsFile) {
  // Not as the engine writes them (keys out of order, spaces): passed through, not rewritten,
  // with the file each belongs to in front.
  const std::string info = R"({"event":"info", "duration":1.0})";
  const std::string done = R"({"output":"/o/a b.mp4","event":"done"})";
  const std::string error = R"({"event":"error","code":"unreadable","detail":"x"})";
  // The "blank" step makes the engine print an empty line, which has to come through too.
  const std::string one = input("one.mp4", script({info, "blank", done}));
  const std::string two = input("two.mp4", script({error, "exit 1"}));
  const CommandResult result = run({"clean", "--json", one, two});
  // The file's key goes straight after the opening brace, and the engine's line follows without
  // its own. So {"event":"info", ...} becomes {"file":"...","event":"info", ...}, with the
  // engine's order and spaces kept.
  const std::string oneKey = R"({"file":")" + one + R"(",)";
  const std::string twoKey = R"({"file":")" + two + R"(",)";
  // The empty line gets no key, since it holds no object to put one in.
  EXPECT_EQ(result.out, script({oneKey + info.substr(1), "", oneKey + done.substr(1), twoKey + error.substr(1)}));
  EXPECT_EQ(result.status, 1);
  // Standard error still carries the message for people, so standard output holds nothing but the
  // engine's lines.
  EXPECT_EQ(result.err, "quietlark: " + two + ": this file is not a sound or video file\n    unreadable: x\n");
}

TEST_F(FakeEngine, CommandLinesOfTheEngine) {
  // A name that starts with a dash reads as an option unless it comes after "--".
  const std::string talk = input("-talk.mp4", goodRun("/out/t.mp4"));
  const fs::path previous = fs::current_path();
  // The relative input name and "out" have to resolve in the child, which inherits this directory.
  // The old one is put back before the first ASSERT, which could leave the test early and hand the
  // changed directory to later tests.
  fs::current_path(directory.path());
  fs::create_directory("out");
  const CommandResult clean = run({"clean", "--speed", "1.5", "--mix=0.25", "--audio", "--output-dir", "out",
                                   "--weights", model(), "--", "-talk.mp4"});
  fs::current_path(previous);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string workDirectory = cache() + "/quietlark/work/-talk.mp4-";
  // Each clean runs in a folder of its own inside the file's work directory.
  const std::regex work(" --work-dir (" + workDirectory + "[0-9a-f]{16}/clean-[0-9A-Za-z]{6}) ");
  const std::vector<std::string> log = engineLog();
  ASSERT_EQ(log.size(), 1u);
  std::smatch cleanWork;
  EXPECT_TRUE(std::regex_search(log[0], cleanWork, work)) << log[0];
  // 26 is the length of the expected text with its last space, so the name is compared as a whole
  // word.
  EXPECT_EQ(log[0].substr(0, 26), "process --input -talk.mp4 ");
  // Whatever form an option was typed in, the engine gets it as two words: --mix=0.25 arrives as
  // "--mix 0.25", and --audio as "--export audio". The relative output folder is passed on
  // unchanged.
  EXPECT_NE(log[0].find(" --speed 1.5 --mix 0.25 --export audio --output-dir out --weights " + model()),
            std::string::npos)
      << log[0];

  // The remix takes the speed of the clean, and the same work directory.
  const CommandResult remix = run({"remix", "--mix", "0.5", "--", talk});
  ASSERT_EQ(remix.status, 0) << remix.err;
  const std::string mixLine = engineLog().at(1);
  EXPECT_EQ(mixLine.rfind("mix --input " + talk + " ", 0), 0u) << mixLine;
  std::smatch mixWork;
  EXPECT_TRUE(std::regex_search(mixLine, mixWork, work)) << mixLine;
  // The clean was given a relative name and the remix a full path, yet both lead to the same run
  // folder.
  EXPECT_EQ(mixWork.str(1), cleanWork.str(1)) << "the remix reads what the clean kept";
  // The speed was not given to the remix and comes from the record of the clean. The export was
  // not given either and goes back to video: it is not remembered.
  EXPECT_NE(mixLine.find(" --speed 1.5 --mix 0.5 --export video"), std::string::npos) << mixLine;
  EXPECT_EQ(mixLine.find("--weights"), std::string::npos) << mixLine;
}

TEST_F(FakeEngine, RemixNeedsAFinishedClean) {
  const std::string talk = input("talk.mp4", goodRun("/out/t.mp4"));
  const std::string failing =
      input("failing.mp4", script({infoEvent, R"({"code":"disk","detail":"full","event":"error"})", "exit 1"}));
  // Neither file has been cleaned at this point, so both get the same refusal, whatever their
  // scripts hold.
  for (const std::string& file : {talk, failing}) {
    const CommandResult remix = run({"remix", file, "--mix", "0.5"});
    EXPECT_EQ(remix.status, 1);
    EXPECT_NE(remix.err.find(": it has not been cleaned yet: run quietlark clean on it first\n    no kept work in " +
                             cache() + "/quietlark/work/"),
              std::string::npos)
        << remix.err;
  }
  EXPECT_EQ(engineLog().size(), 0u) << "nothing to mix: the engine does not run";
  // This clean starts the engine and fails, so a work folder alone must not count as kept work;
  // only a finished clean leaves a record.
  ASSERT_EQ(run({"clean", failing}).status, 1);
  EXPECT_EQ(run({"remix", failing, "--mix", "0.5"}).status, 1) << "a failed clean keeps nothing to remix";
  // The one line is the failed clean: neither the remixes before it nor the one after it reached
  // the engine.
  EXPECT_EQ(engineLog().size(), 1u);
}

TEST_F(FakeEngine, FindsTheModelBesideItAndAsksForOneWhenThereIsNone) {
  const std::string talk = input("talk.mp4", goodRun("/out/t.mp4"));
  ASSERT_EQ(run({"clean", talk}).status, 0);
  EXPECT_NE(engineLog().at(0).find(" --weights " + model()), std::string::npos) << engineLog().at(0);

  // The local copy hides the method of the same name, hence this->environment().
  std::map<std::string, std::string> environment = this->environment();
  writeModel(directory.file("other.safetensors"));
  // The shipped model is still in place here, so this shows that the variable goes before it.
  environment["QUIETLARK_WEIGHTS"] = directory.file("other.safetensors");
  ASSERT_EQ(hosttest::runHost(host(), {"clean", talk}, environment).status, 0);
  EXPECT_NE(engineLog().at(1).find(" --weights " + directory.file("other.safetensors")), std::string::npos);

  fs::remove(model());
  const CommandResult none = run({"clean", talk});
  // Status 2 means the setup was refused before any file was begun; a file that fails in its run
  // gives 1.
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Give one with --weights MODEL.safetensors"), std::string::npos) << none.err;
  EXPECT_EQ(engineLog().size(), 2u) << "no engine runs without a model";
}

TEST_F(FakeEngine, RefusesToStartWithoutTheEngineBesideIt) {
  // Only the engine is taken away. The input and the model are sound, so the refusal can have no
  // other cause.
  fs::remove(bin() + "/quietlark_engine");
  const CommandResult result = run({"clean", input("talk.mp4", goodRun("/o.mp4"))});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot find the engine: " + bin() + "/quietlark_engine"), std::string::npos)
      << result.err;
}

}  // namespace

namespace {

// Builds a weights file: the header's length in eight bytes with the lowest first, the header,
// then the data. A header of 300 bytes gives 0x2c, 0x01 and six zeros. The length always matches
// the header, so damage has to come from the header's text or the amount of data.
std::string safetensors(const std::string& header, std::size_t dataBytes) {
  std::string length(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<char>((header.size() >> (8 * i)) & 0xff);
  return length + header + std::string(dataBytes, '\x01');
}

// Four F32 values of 4 bytes each fill offsets 0 to 16 of the data, so 16 bytes of data make a
// whole file and 8 make one cut short.
const std::string oneTensor = R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})";

// One fault for each row. Empty `words` mark a setup that has to work.
struct SetupCase {
  const char* name;
  std::string weightsName;   // written in the test's folder and given with --weights
  std::string weightsBytes;
  std::string outputDir;     // relative to the test's folder; empty: none given
  std::string words;         // a part of the message
};

}  // namespace

// Each fault that would fail every file is said once, in plain words, before
// the first file: status 2, no engine run, no work kept.
TEST_F(FakeEngine, AModelOrAnOutputFolderThatCannotWorkIsRefusedBeforeTheFirstFile) {
  // The texts with zero bytes carry their length, since a plain C string would end at the first
  // zero. They are split after \x20 because the f that follows is a hex digit and would be read as
  // part of the escape. Both videos start alike: the first is refused for its extension, and the
  // renamed one for its content, whose first eight bytes give an absurd header length.
  const std::vector<SetupCase> cases = {
      {"whole_model", "good.safetensors", safetensors(oneTensor, 16), "", ""},
      {"model_cut_short", "cut.safetensors", safetensors(oneTensor, 8), "", "is cut short"},
      {"video_as_model", "clip.mp4", std::string("\0\0\0\x20" "ftypisom", 12), "", "is not a .safetensors weights file"},
      {"video_renamed_as_model", "renamed.safetensors", std::string("\0\0\0\x20" "ftypisom\0\0\x02\0", 16), "",
       "is not a weights file"},
      {"corrupt_header", "corrupt.safetensors", safetensors(R"({"w":{"dtype":"F32",)", 0), "",
       "its header is corrupt"},
      {"header_without_offsets", "nooffsets.safetensors", safetensors(R"({"w":{"dtype":"F32"}})", 0), "",
       "its header is corrupt"},
      {"missing_output_folder", "good.safetensors", safetensors(oneTensor, 16), "nowhere", "does not exist"},
      {"output_folder_is_a_file", "good.safetensors", safetensors(oneTensor, 16), "file", "is not a folder"},
  };
  // An ordinary file under the name that the last row gives as its output folder.
  testsupport::writeFile(directory.file("file"), "");
  const std::string talk = input("talk.mp4", goodRun("/out/t.mp4"));
  for (const SetupCase& c : cases) {
    // The first row runs the engine and leaves both a cache and a log. Removing them on each turn
    // makes the checks below speak of the present row alone.
    fs::remove_all(cache());
    fs::remove(log());
    testsupport::writeFile(directory.file(c.weightsName), c.weightsBytes);
    std::vector<std::string> arguments = {"clean", talk, "--weights", directory.file(c.weightsName)};
    if (!c.outputDir.empty()) arguments.insert(arguments.end(), {"--output-dir", directory.file(c.outputDir)});
    const CommandResult result = run(arguments);
    // The row without a fault shows that the same command works with a whole model, so the other
    // rows fail for their fault and not for the way they are run.
    if (c.words.empty()) {
      EXPECT_EQ(result.status, 0) << c.name << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.err.rfind("quietlark: ", 0), 0u) << c.name << result.err;
    EXPECT_NE(result.err.find(c.words), std::string::npos) << c.name << ": " << result.err;
    // The fake writes the log as soon as it is started, so no log means no start.
    EXPECT_FALSE(fs::exists(log())) << c.name << ": the engine ran";
    EXPECT_FALSE(fs::exists(cache() + "/quietlark/work")) << c.name << ": work was begun";
  }
  // A remix into a missing folder is refused the same way.
  const CommandResult remix = run({"remix", talk, "--mix", "0.5", "--output-dir", directory.file("nowhere")});
  // The cache was emptied after the only clean that worked, so this file has no kept work either.
  // Status 2 and the folder's message, not the status 1 of an uncleaned file, show that the folder
  // is checked first.
  EXPECT_EQ(remix.status, 2);
  EXPECT_NE(remix.err.find("the output folder " + directory.file("nowhere") + " does not exist"), std::string::npos)
      << remix.err;
}
