// The real window on an X server without a screen (Xvfb), with the real
// engine and a small generated network: a file opened through the window's
// own open path is cleaned, the mix slider's change is blended through `mix`,
// and cancel leaves no engine behind. There is no sound output (no sound
// server), as on many a desktop without one. Each state is photographed into
// the build folder for review.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QTest>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/window/ComparePlayer.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/QtSettingsStore.h"
#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

// An X server of the test's own; it tells its display number on a pipe.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    ChildLaunch launch{"/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}};
    launch.error = ChildStream::discard;
    server_ = launchChild(launch);
    std::string said;
    while (said.find('\n') == std::string::npos) {
      const std::string more = readAvailable(server_.output);
      if (more.empty()) break;
      said += more;
    }
    display_ = ":" + said.substr(0, said.find('\n'));
  }
  ~VirtualDisplay() {
    askToTerminate(server_.id);
    reapChild(server_.id);
  }
  const std::string& name() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
};

class Window : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    display_ = new VirtualDisplay;
    setenv("DISPLAY", display_->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    // No sound server answers: the player finds no sound output.
    setenv("PULSE_SERVER", (folder_->path() + "/no-sound-server").c_str(), 1);
    // The settings go to a folder of the test's own.
    setenv("XDG_CONFIG_HOME", (folder_->path() + "/config").c_str(), 1);
    static int argc = 1;
    static char name[] = "quietlark-desktop-test";
    static char* argv[] = {name, nullptr};
    application_ = new QApplication(argc, argv);
    weights_ = folder_->file("small.safetensors");
    // The engine's 30 blocks with a handful of channels: a chunk takes about a second.
    const auto made = testsupport::runCommand({QUIETLARK_MAKE_WEIGHTS_PATH, "--output", weights_, "--seed", "7", "--c1",
                                               "8", "--cd", "6", "--cu", "4", "--co", "2", "--d", "24", "--k", "4",
                                               "--r", "3", "--blocks", "30"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete application_;
    delete display_;
    delete folder_;
  }

  void SetUp() override {
    setenv("OMP_NUM_THREADS", "2", 1);
    const DesktopSetup setup{QUIETLARK_ENGINE_PATH, directory.file("cache"), weights_};
    window = std::make_unique<MainWindow>(setup, std::make_unique<QtSettingsStore>());
    // The smallest window it is made for.
    window->resize(800, 600);
    window->show();
    // No window manager gives it the focus: the window's shortcuts need it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
  }

  // A clip of noise with a picture.
  std::string clip(const std::string& name, double seconds) const {
    const std::string length = std::to_string(seconds);
    testsupport::makeMedia({"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=" + length,
                            "-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=" + length, "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", directory.file(name)});
    return directory.file(name);
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 300s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }

  void photograph(const std::string& name) {
    QApplication::processEvents();
    const std::string path = std::string(QUIETLARK_BUILD_DIR) + "/" + name;
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
  }

  // Answers the next message box the window shows with the button whose
  // text begins with `button`; what the box said comes back.
  std::shared_ptr<QString> answer(const QString& button) {
    auto said = std::make_shared<QString>();
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, said, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      *said = box->text();
      for (QAbstractButton* choice : box->buttons()) {
        if (choice->text().remove('&').startsWith(button)) choice->click();
      }
      poll->deleteLater();
    });
    poll->start(50);
    return said;
  }

  void settle(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  const QueueEntry& entry(int index) { return window->session().entries().at(static_cast<size_t>(index)); }
  QString stageShown(int index) { return window->queue()->topLevelItem(index)->text(1); }

  // As a person's key: the window's shortcuts see it before the widget does.
  void press(QWidget* target, Qt::Key key) { QTest::keyClick(target, key); }

  static inline TempDir* folder_ = nullptr;
  static inline VirtualDisplay* display_ = nullptr;
  static inline QApplication* application_ = nullptr;
  static inline std::string weights_;
  TempDir directory;
  std::unique_ptr<MainWindow> window;
};

TEST_F(Window, CleansOpenedFilesAndBlendsAgainWhenTheMixMoves) {
  const std::string broken = directory.file("notes.mp4");
  std::ofstream(broken) << "not a video\n";
  const std::string talk = clip("talk.mp4", 3);
  window->openFiles({QString::fromStdString(broken), QString::fromStdString(talk)});
  ASSERT_EQ(window->queue()->topLevelItemCount(), 2);
  ASSERT_TRUE(runUntil([&] { return entry(1).state != EntryState::cleaning && entry(1).state != EntryState::waiting; }));
  // The failure in plain words, the engine's code beneath; the queue went on.
  EXPECT_EQ(stageShown(0), "failed");
  EXPECT_EQ(window->queue()->topLevelItem(0)->text(4), "this file is not a sound or video file");
  EXPECT_EQ(window->queue()->topLevelItem(0)->toolTip(4).left(11), "unreadable:");
  ASSERT_EQ(entry(1).state, EntryState::done) << (entry(1).failure ? entry(1).failure->detail : "");
  EXPECT_EQ(stageShown(1), "done");
  EXPECT_EQ(entry(1).result, std::optional<std::string>(directory.file("talk_quietlark.mp4")));
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark.mp4")));
  window->queue()->setCurrentItem(window->queue()->topLevelItem(1));
  ASSERT_TRUE(runUntil([&] { return window->player()->showsSpectrograms(); }, 60s));
  photograph("desktop-done.png");

  // Play without a sound output says so; the window stays, and so do its pictures.
  ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty()) << "a sound server answered the test";
  window->player()->playOrPause();
  settle(1500ms);
  EXPECT_EQ(window->player()->notice(), "no sound output found");
  EXPECT_TRUE(window->player()->showsSpectrograms());
  // A failed file shows no pictures, neither its own nor the last file's.
  window->queue()->setCurrentItem(window->queue()->topLevelItem(0));
  settle(500ms);
  EXPECT_FALSE(window->player()->showsSpectrograms());
  // Back on the cleaned file, its pictures are drawn again; on a loaded
  // machine that can outlast the blend below, which must find them there.
  window->queue()->setCurrentItem(window->queue()->topLevelItem(1));
  ASSERT_TRUE(runUntil([&] { return window->player()->showsSpectrograms(); }, 60s));

  // The keyboard moves the slider from 100 % down to 40 %.
  window->mixSlider()->setFocus();
  for (int step = 0; step < 6; ++step) press(window->mixSlider(), Qt::Key_PageDown);
  EXPECT_EQ(window->mixSlider()->value(), 40);
  EXPECT_DOUBLE_EQ(entry(1).settings.mix, 0.4);
  ASSERT_TRUE(runUntil([&] { return entry(1).cleanedSound && entry(1).cleanedSound->find("/listen/") != std::string::npos &&
                                    entry(1).remixing == RemixKind::none; }, 120s));
  EXPECT_FALSE(entry(1).failure);
  const std::string blend = *entry(1).cleanedSound;
  EXPECT_EQ(blend, entry(1).workDirectory + "/listen/talk_quietlark.wav");
  ASSERT_TRUE(fs::exists(blend));
  // A blend of 40 % is neither track: it differs from the network's own.
  EXPECT_NE(testsupport::readFile(blend), testsupport::readFile(entry(1).workDirectory + "/after.wav"));
  // The player follows the blend; B switches to the original and back.
  EXPECT_EQ(window->player()->cleanedSound().toStdString(), blend);
  EXPECT_TRUE(window->player()->hearingCleaned());
  press(window->mixSlider(), Qt::Key_B);
  EXPECT_FALSE(window->player()->hearingCleaned());
  // The file's pictures stay while those of the blend are drawn.
  EXPECT_TRUE(window->player()->showsSpectrograms());
  settle(1500ms);
  photograph("desktop-mixed.png");

  // Export writes the blend as the engine names it, beside the first result.
  window->findChild<QPushButton*>("export")->click();
  ASSERT_TRUE(runUntil([&] { return entry(1).remixing == RemixKind::none; }, 120s));
  EXPECT_EQ(entry(1).result, std::optional<std::string>(directory.file("talk_quietlark 2.mp4")));
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark 2.mp4")));

  // The 40 % was this file's alone: the mix of new files is a setting of its
  // own, and that one the next start of the window remembers.
  EXPECT_EQ(window->newFileMix()->value(), 100);
  window->newFileMix()->setValue(80);
  const MainWindow again({QUIETLARK_ENGINE_PATH, directory.file("cache"), weights_}, std::make_unique<QtSettingsStore>());
  EXPECT_EQ(again.newFileMix()->value(), 80);

  // Without a file manager the path is offered instead.
  const std::string path = getenv("PATH");
  setenv("PATH", directory.path().c_str(), 1);
  const auto told = answer("Copy");
  window->findChild<QAction*>("showInFolder")->trigger();
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(told->startsWith("No file manager was found")) << told->toStdString();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), directory.file("talk_quietlark 2.mp4"));

  // The failed file, mended, is cleaned again; opening it again adds no row.
  fs::copy_file(talk, broken, fs::copy_options::overwrite_existing);
  window->openFiles({QString::fromStdString(broken)});
  ASSERT_EQ(window->queue()->topLevelItemCount(), 2);
  EXPECT_EQ(window->queue()->currentItem(), window->queue()->topLevelItem(0));
  QAction* retry = window->findChild<QAction*>("retry");
  ASSERT_TRUE(retry->isEnabled());
  retry->trigger();
  ASSERT_TRUE(runUntil([&] { return entry(0).state == EntryState::done; }));
  EXPECT_EQ(stageShown(0), "done");
  EXPECT_TRUE(fs::exists(directory.file("notes_quietlark.mp4")));
  EXPECT_FALSE(retry->isEnabled());
  window->findChild<QAction*>("remove")->trigger();
  EXPECT_EQ(window->queue()->topLevelItemCount(), 1);
  EXPECT_EQ(window->session().entries().size(), 1u);
}

TEST_F(Window, ClosingDuringACleanAsksAndLeavesNoWorkBehind) {
  window->openFiles({QString::fromStdString(clip("lecture.mp4", 30)), QString::fromStdString(clip("talk.mp4", 2))});
  ASSERT_TRUE(runUntil([&] { return currentStage(entry(0).progress) != nullptr; }));
  const auto kept = answer("Keep");
  EXPECT_FALSE(window->close());
  EXPECT_EQ(*kept, "2 files are still being cleaned: stop them and quit?");
  EXPECT_EQ(entry(0).state, EntryState::cleaning);
  ASSERT_TRUE(runUntil([&] { return fs::exists(entry(0).workDirectory + "/original.wav"); }));
  const auto stopped = answer("Stop");
  EXPECT_TRUE(window->close());
  EXPECT_EQ(*stopped, "2 files are still being cleaned: stop them and quit?");
  EXPECT_EQ(entry(0).state, EntryState::stopped);
  EXPECT_EQ(entry(1).state, EntryState::stopped);
  EXPECT_FALSE(window->session().busy());
  EXPECT_FALSE(fs::exists(entry(0).workDirectory + "/original.wav"));
}

TEST_F(Window, AVideoWithTwoAudioTracksKeepsTheSecond) {
  const std::string two = directory.file("twolang.mkv");
  testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=2", "-f", "lavfi", "-i",
                          "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
                          "sine=f=300:sample_rate=48000:duration=2", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                          "libx264", "-c:a", "aac", two});
  window->openFiles({QString::fromStdString(two)});
  ASSERT_TRUE(runUntil([&] { return entry(0).state == EntryState::done; }));
  const QLabel* status = window->findChild<QLabel*>("status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->text().contains("2 audio streams: the first is cleaned, the others kept as they are"))
      << status->text().toStdString();
  const auto streams = testsupport::runCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a",
                                                "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                                "file:" + directory.file("twolang_quietlark.mp4")});
  EXPECT_EQ(streams.out, "aac\naac\n");
}

// The spectrograms' tool ended but its end not yet heard when the player
// goes (the window closed at once after a clean): the end is delivered as
// the tool's process is deleted, after the labels it would draw into.
TEST_F(Window, APlayerClosedBeforeItsSpectrogramsArriveIgnoresThem) {
  const std::string tool = directory.file("quick-ffmpeg");
  const std::string ran = directory.file("ran");
  std::ofstream(tool) << "#!/bin/sh\necho $$ >> " << ran << "\n";
  fs::permissions(tool, fs::perms::owner_all);
  setenv("QUIETLARK_FFMPEG", tool.c_str(), 1);
  auto player = std::make_unique<ComparePlayer>();
  player->showSounds(QString::fromStdString(directory.file("a.wav")), QString::fromStdString(directory.file("b.wav")));
  unsetenv("QUIETLARK_FFMPEG");
  // No events are handled meanwhile, so neither end has been heard.
  std::this_thread::sleep_for(1s);
  player.reset();
  std::ifstream said(ran);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(said), {}, '\n'), 2);
}

TEST_F(Window, AnOutputFolderIsCheckedWhenTyped) {
  auto* folder = window->findChild<QLineEdit*>("outputDir");
  const QLabel* problem = window->findChild<QLabel*>("folderProblem");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(problem, nullptr);
  folder->setText(QString::fromStdString(directory.file("missing")));
  emit folder->editingFinished();
  EXPECT_EQ(problem->text().toStdString(), "the output folder " + directory.file("missing") + " does not exist");
  folder->setText(QString::fromStdString(directory.path()));
  emit folder->editingFinished();
  EXPECT_TRUE(problem->text().isEmpty());
  folder->clear();
  emit folder->editingFinished();
}

TEST_F(Window, CancelLeavesNoEngineBehind) {
  const std::string lecture = clip("lecture.mp4", 30);
  window->openFiles({QString::fromStdString(lecture)});
  ASSERT_TRUE(runUntil([&] {
    const StageProgress* stage = currentStage(entry(0).progress);
    return stage && stage->name == "clean";
  }));
  photograph("desktop-cleaning.png");
  window->findChild<QAction*>("cancel")->trigger();
  ASSERT_TRUE(runUntil([&] { return entry(0).state != EntryState::cleaning; }, 60s));
  EXPECT_EQ(entry(0).state, EntryState::stopped);
  EXPECT_EQ(stageShown(0), "cancelled");
  EXPECT_FALSE(window->session().busy());
  EXPECT_TRUE(testsupport::processesLeftMentioning(lecture, 10).empty());
  EXPECT_FALSE(fs::exists(directory.file("lecture_quietlark.mp4")));
  photograph("desktop-cancelled.png");
}

}  // namespace
