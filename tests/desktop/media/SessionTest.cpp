// The window's queue without a window: files cleaned one after the other by a
// fake engine that plays canned events, failures, cancels, and the mix
// slider's blends through `mix`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/DesktopSession.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

// The owner's thread of the session: what the runners post waits here until
// the test runs it.
class Mailbox {
 public:
  // The returned closure keeps a pointer to this mailbox, so the mailbox must outlive every
  // session and runner that holds one. It may be called from any thread: the lock guards the
  // queue, and the notify wakes a test waiting in runUntil.
  Post post() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_one();
    };
  }

  // Runs what arrives until `done` holds; false when it did not within the time.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    // One deadline covers the whole call rather than each task. The condition is looked at before
    // any wait, so one that already holds returns true without running a task, and what is still
    // queued stays for the next call.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Only an empty queue at the deadline gives up. A task that is already there is still run,
      // even when the time is over.
      if (!ready_.wait_until(lock, end, [this] { return !tasks_.empty(); })) return false;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs without the lock. It may post another task itself, and post takes this same
      // non-recursive mutex, so keeping it held would deadlock; the runners' threads would also be
      // held up for as long as the task takes.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// The events are written as the engine prints them, one JSON object to a line, so each of these
// strings serves as one step of a script given to input().
const std::string info = R"({"duration":12.5,"event":"info","export":"audio","has_video":false,"out_duration":12.5})";
const std::string cleanStart = R"({"done":0,"eta":null,"event":"progress","stage":"clean","total":10})";
const std::string cleanFour = R"({"done":4,"eta":6.0,"event":"progress","stage":"clean","total":10})";

// The path is pasted in as it is, without JSON escaping, so it must hold no quote or backslash.
std::string done(const std::string& output) { return R"({"event":"done","output":")" + output + R"("})"; }

class DesktopQueue : public testing::Test {
 protected:
  // The log's path goes through the environment and not the arguments, because the tests compare
  // the engine's command lines word for word. It is set here, before session() makes the first
  // session of a test.
  void SetUp() override { setenv("FAKE_ENGINE_LOG", log().c_str(), 1); }
  void TearDown() override { unsetenv("FAKE_ENGINE_LOG"); }

  std::string log() const { return directory.file("engine.log"); }

  // An input that is the fake engine's script.
  std::string input(const std::string& name, const std::vector<std::string>& steps) const {
    // Opening truncates, so a second call with the same name replaces the script; the retry test
    // mends its broken file that way. The stream closes on return, so the steps are on disk before
    // the caller can use the path.
    std::ofstream out(directory.file(name));
    for (const std::string& step : steps) out << step << '\n';
    return directory.file(name);
  }

  // The log holds a line for each start, with the arguments, and also a line reading SIGTERM when
  // the engine is told to stop, so the count can exceed the number of starts. A log not yet
  // written gives an empty list.
  std::vector<std::string> engineRuns() const {
    std::vector<std::string> runs;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  // The session is made on first use, after SetUp has set the environment, and the same one then
  // serves the whole test.
  DesktopSession& session() {
    if (!session_) {
      const DesktopSetup setup{std::string(QUIETLARK_TEST_SOURCE_DIR) + "/host/client/fixtures/fake_engine.sh",
                               directory.file("cache"), directory.file("model.safetensors")};
      session_ = std::make_unique<DesktopSession>(setup, mailbox.post(), [this](int id) { changes.push_back(id); });
    }
    return *session_;
  }

  // The id must still be in the queue: find returns null for a removed entry, and neither this nor
  // settled checks for it.
  EntryState state(int id) { return session().find(id)->state; }
  // A finished clean is not enough: with a mix below 1 the entry is done while its blend still
  // runs, and only the end of that blend settles it.
  bool settled(int id) {
    const QueueEntry& entry = *session().find(id);
    return entry.state != EntryState::waiting && entry.state != EntryState::cleaning &&
           entry.remixing == RemixKind::none;
  }

  // The order matters, as members are destroyed from the last to the first: the session goes
  // before the changes and the mailbox its callbacks refer to, and the folder with the engine's
  // files goes last.
  TempDir directory;
  Mailbox mailbox;
  std::vector<int> changes;
  std::unique_ptr<DesktopSession> session_;
};

// Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
// has waited for still counts as existing, so a false here means it was reaped too.
bool running(pid_t process) { return kill(process, 0) == 0; }

TEST_F(DesktopQueue, FilesAreCleanedInTurnAndAFailureDoesNotStopTheQueue) {
  // The pause separates the first progress event from the rest, so the test can look at the entry
  // in the middle of its clean.
  const std::string first = input("first.wav", {info, cleanStart, "sleep 0.3", cleanFour, done("/out/first_quietlark.wav")});
  const std::string broken = input(
      "broken.wav", {R"({"code":"unreadable","detail":"ffmpeg: Invalid data found","event":"error"})", "exit 1"});
  const std::string last = input("last.wav", {info, done("/out/last_quietlark.wav")});
  JobSettings settings;
  const int a = session().add(first, settings);
  const int b = session().add(broken, settings);
  const int c = session().add(last, settings);
  // One engine at a time: the others wait.
  EXPECT_EQ(state(a), EntryState::cleaning);
  // No task from the mailbox has run yet, so these states are set by add itself.
  EXPECT_EQ(state(b), EntryState::waiting);
  ASSERT_TRUE(mailbox.runUntil([&] { return session().find(a)->progress.stages.size() > 0; }));
  EXPECT_EQ(stateText(*session().find(a)), "remove noise");

  ASSERT_TRUE(mailbox.runUntil([&] { return settled(a) && settled(b) && settled(c); }));
  EXPECT_EQ(state(a), EntryState::done);
  EXPECT_EQ(session().find(a)->result, std::optional<std::string>("/out/first_quietlark.wav"));
  EXPECT_EQ(state(b), EntryState::failed);
  ASSERT_TRUE(session().find(b)->failure);
  // The fake engine's inputs are its scripts: text, which the words tell.
  EXPECT_EQ(session().find(b)->failure->words, "this file is not a sound or video file");
  // The detail joins the event's two fields: the code "unreadable", a colon, then the engine's own
  // text.
  EXPECT_EQ(session().find(b)->failure->detail, "unreadable: ffmpeg: Invalid data found");
  EXPECT_EQ(state(c), EntryState::done);

  const std::vector<std::string> runs = engineRuns();
  ASSERT_EQ(runs.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this asks whether the line
  // begins with the text. The rest of the line is left open, as the work folder's name is not
  // fixed here.
  EXPECT_EQ(runs[0].rfind("process --input " + first + " --work-dir ", 0), 0u) << runs[0];
  EXPECT_NE(runs[0].find("--weights " + directory.file("model.safetensors")), std::string::npos);
  EXPECT_EQ(runs[1].rfind("process --input " + broken, 0), 0u);
  // A clean at mix 1 listens to the network's own track; nothing is blended.
  EXPECT_EQ(session().find(a)->cleanedSound, std::optional<std::string>(session().find(a)->workDirectory + "/after.wav"));
  EXPECT_EQ(session().find(a)->drySound, session().find(a)->workDirectory + "/original.wav");
}

TEST_F(DesktopQueue, CancelStopsTheEngineAndSkipsWhatWaits) {
  const std::string slow = input("slow.wav", {info, cleanStart, "hang"});
  const std::string next = input("next.wav", {info, done("/out/next_quietlark.wav")});
  const std::string after = input("after.wav", {info, done("/out/after_quietlark.wav")});
  const int a = session().add(slow, {});
  const int b = session().add(next, {});
  const int c = session().add(after, {});
  // A reported stage proves that the engine is up, so its process id can be read from the file
  // beside the log.
  ASSERT_TRUE(mailbox.runUntil([&] { return !session().find(a)->progress.stages.empty(); }));
  session().cancel(b);
  // A waiting file has no process to end, so it is stopped as soon as cancel returns. The running
  // one below needs the mailbox before it settles.
  EXPECT_EQ(state(b), EntryState::stopped);
  std::ifstream pidFile(log() + ".pid");
  pid_t engine = 0;
  pidFile >> engine;
  ASSERT_GT(engine, 0);
  session().cancel(a);
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(a) && settled(c); }));
  EXPECT_EQ(state(a), EntryState::stopped);
  EXPECT_FALSE(session().find(a)->failure);
  EXPECT_FALSE(running(engine));
  EXPECT_EQ(state(c), EntryState::done);
  const std::vector<std::string> runs = engineRuns();
  // Exactly one signal: only the running engine was told to stop, and the file cancelled while
  // waiting never appears in a command line.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "SIGTERM"), 1);
  for (const std::string& run : runs) EXPECT_EQ(run.find(next), std::string::npos) << run;
}

TEST_F(DesktopQueue, AStoppedOrFailedCleanLeavesNoWorkBehind) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    bool cancel;
    EntryState end;
  };
  const std::string failure = R"({"code":"disk","detail":"write","event":"error"})";
  // The first script hangs, so only the cancel can end it. The second fails by itself after 0.3
  // seconds, which leaves time to put the files below in place.
  for (const Case& c : {Case{"stopped.wav", {info, cleanStart, "hang"}, true, EntryState::stopped},
                        Case{"failed.wav", {info, cleanStart, "sleep 0.3", failure, "exit 1"}, false,
                             EntryState::failed}}) {
    const int id = session().add(input(c.name, c.steps), {});
    ASSERT_TRUE(mailbox.runUntil([&] { return !session().find(id)->progress.stages.empty(); }));
    // What the engine has written by then.
    const std::string work = session().find(id)->workDirectory;
    // The fake engine writes no sound, so the test lays out the files itself.
    fs::create_directories(work + "/listen");
    for (const char* name : {"original.wav", "after.wav", "clean_stereo.wav", "listen/a.wav"}) {
      std::ofstream(work + "/" + name) << "samples";
    }
    if (c.cancel) session().cancel(id);
    ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
    EXPECT_EQ(state(id), c.end) << c.name;
    // Here the listen folder itself must be gone, not just the file in it.
    for (const char* name : {"original.wav", "after.wav", "clean_stereo.wav", "listen"}) {
      EXPECT_FALSE(fs::exists(work + "/" + name)) << c.name << ": " << name;
    }
  }
}

TEST_F(DesktopQueue, AFailedFileIsRetriedAndOpeningItAgainKeepsOneEntry) {
  const std::string error = R"({"code":"unreadable","detail":"ffmpeg: Invalid data found","event":"error"})";
  const std::string file = input("talk.wav", {error, "exit 1"});
  const int id = session().add(file, {});
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  ASSERT_EQ(state(id), EntryState::failed);
  // The same file, however it is named, is the entry there is.
  EXPECT_EQ(session().add(directory.file("./talk.wav"), {}), id);
  EXPECT_EQ(session().entries().size(), 1u);
  // Adding a failed file again hands back its id but starts no engine; only retry does.
  EXPECT_EQ(engineRuns().size(), 1u);

  input("talk.wav", {info, done("/out/talk_quietlark.wav")});
  EXPECT_TRUE(session().retry(id));
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  EXPECT_EQ(state(id), EntryState::done);
  EXPECT_FALSE(session().find(id)->failure);
  EXPECT_EQ(session().find(id)->result, std::optional<std::string>("/out/talk_quietlark.wav"));
  EXPECT_FALSE(session().retry(id));  // done: nothing to retry
  // Two starts in all: the first clean and the accepted retry. The refused retry added none.
  EXPECT_EQ(engineRuns().size(), 2u);

  EXPECT_TRUE(session().remove(id));
  EXPECT_EQ(session().find(id), nullptr);
  EXPECT_TRUE(session().entries().empty());
}

TEST_F(DesktopQueue, AFileBeingCleanedIsNotRemoved) {
  const int id = session().add(input("slow.wav", {info, cleanStart, "hang"}), {});
  ASSERT_TRUE(mailbox.runUntil([&] { return !session().find(id)->progress.stages.empty(); }));
  EXPECT_FALSE(session().remove(id));
  EXPECT_FALSE(session().retry(id));
  session().cancel(id);
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  // A stopped file can be retried as well as a failed one. Its script hangs again, so the second
  // cancel is what lets it settle.
  EXPECT_TRUE(session().retry(id));
  session().cancel(id);
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
}

TEST_F(DesktopQueue, CancelAllStopsTheRunningCleanAndEveryWaitingFile) {
  const int a = session().add(input("one.wav", {info, cleanStart, "hang"}), {});
  const int b = session().add(input("two.wav", {info, done("/out/two.wav")}), {});
  ASSERT_TRUE(mailbox.runUntil([&] { return !session().find(a)->progress.stages.empty(); }));
  session().cancelAll();
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(a); }));
  EXPECT_EQ(state(a), EntryState::stopped);
  EXPECT_EQ(state(b), EntryState::stopped);
  EXPECT_FALSE(session().busy());
  EXPECT_EQ(engineRuns().size(), 2u);  // the clean of one.wav and its SIGTERM
}

TEST_F(DesktopQueue, TheSliderBlendsThroughMixOnceItRests) {
  const std::string file = input("talk.wav", {info, done("/out/talk_quietlark.wav")});
  JobSettings settings;
  settings.speed = 1.5;
  const int id = session().add(file, settings);
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  ASSERT_EQ(state(id), EntryState::done);
  const std::string work = session().find(id)->workDirectory;
  // At speed 1.5 the dry side is before.wav; the first test, at the default speed, gets
  // original.wav.
  EXPECT_EQ(session().find(id)->drySound, work + "/before.wav");

  // The times are handed in, so the test moves the clock without sleeping. The last move is at 200
  // ms: the tick at 300 ms comes 100 ms after it and is too early, the one at 1 s comes 800 ms
  // after it and starts the blend.
  const auto start = DesktopSession::Clock::now();
  session().mixMoved(id, 0.9, start);
  session().mixMoved(id, 0.6, start + 100ms);
  session().mixMoved(id, 0.25, start + 200ms);
  EXPECT_TRUE(session().tick(start + 300ms));  // still moving: nothing yet
  EXPECT_FALSE(session().busy());
  // False means that no move is waiting any more: the blend has been started.
  EXPECT_FALSE(session().tick(start + 1s));
  EXPECT_EQ(session().find(id)->remixing, RemixKind::listen);
  EXPECT_EQ(stateText(*session().find(id)), "blending");
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));

  const std::vector<std::string> runs = engineRuns();
  // Three moves make a single blend, with the last value, 0.25; the 0.9 and 0.6 passed on the way
  // are never run.
  ASSERT_EQ(runs.size(), 2u);
  // The speed of the clean finds its dry track; the blend goes to a folder of
  // its own as a WAV; the network never runs again.
  EXPECT_EQ(runs[1], "mix --input " + file + " --work-dir " + work + " --speed 1.5 --mix 0.25 --export audio" +
                         " --output-dir " + work + "/listen");
  // The same script answers the mix, so its done event names this path again. The blend's output
  // becomes the sound to listen to, while the result stays that of the clean.
  EXPECT_EQ(session().find(id)->cleanedSound, std::optional<std::string>("/out/talk_quietlark.wav"));
  EXPECT_EQ(session().find(id)->result, std::optional<std::string>("/out/talk_quietlark.wav"));
}

TEST_F(DesktopQueue, ExportWritesTheBlendWithTheJobsSettings) {
  const std::string file = input("lecture.mov", {info, done("/out/lecture_quietlark 2.mov")});
  JobSettings settings;
  settings.mix = 0.5;
  settings.outputDir = directory.file("exports");
  const int id = session().add(file, settings);
  // A clean below mix 1 blends at once what the player compares.
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  session().exportResult(id);
  ASSERT_TRUE(mailbox.runUntil([&] { return settled(id); }));
  const std::vector<std::string> runs = engineRuns();
  // The clean, the blend for listening and the export, in that order. The blend asks for audio
  // alone, whereas the export goes to the folder from the job's settings.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NE(runs[1].find("--mix 0.5 --export audio --output-dir "), std::string::npos) << runs[1];
  const std::string work = session().find(id)->workDirectory;
  EXPECT_EQ(runs[2], "mix --input " + file + " --work-dir " + work + " --speed 1 --mix 0.5 --export video" +
                         " --output-dir " + directory.file("exports"));
  EXPECT_EQ(session().find(id)->result, std::optional<std::string>("/out/lecture_quietlark 2.mov"));
}

TEST_F(DesktopQueue, AnEngineThatCannotStartFailsItsFileOnly) {
  const DesktopSetup setup{directory.file("no-engine"), directory.file("cache"), directory.file("model")};
  // This session has a setup of its own but posts to the fixture's mailbox. The helpers state and
  // settled ask the fixture's session, so the entry is looked up directly.
  DesktopSession broken(setup, mailbox.post(), [](int) {});
  const int id = broken.add(directory.file("a.wav"), {});
  ASSERT_TRUE(mailbox.runUntil([&] { return broken.find(id)->state == EntryState::failed; }));
  ASSERT_TRUE(broken.find(id)->failure);
  // The input does not exist either, yet the words speak of the engine, which is what failed
  // first.
  EXPECT_EQ(broken.find(id)->failure->words, "the engine could not be started");
}

}  // namespace
