// The real window on an X server without a screen (Xvfb), with the real
// engine and a small generated network: a file opened through the window's
// own open path is cleaned, the mix slider's change is blended through `mix`,
// and cancel leaves no engine behind. Each state is photographed into the
// build folder for review.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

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
  EXPECT_EQ(window->queue()->topLevelItem(0)->text(4), "this file cannot be read as sound or video");
  EXPECT_EQ(window->queue()->topLevelItem(0)->toolTip(4).left(11), "unreadable:");
  ASSERT_EQ(entry(1).state, EntryState::done) << (entry(1).failure ? entry(1).failure->detail : "");
  EXPECT_EQ(stageShown(1), "done");
  EXPECT_EQ(entry(1).result, std::optional<std::string>(directory.file("talk_quietlark.mp4")));
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark.mp4")));
  window->queue()->setCurrentItem(window->queue()->topLevelItem(1));
  photograph("desktop-done.png");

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
  photograph("desktop-mixed.png");

  // Export writes the blend as the engine names it, beside the first result.
  window->findChild<QPushButton*>("export")->click();
  ASSERT_TRUE(runUntil([&] { return entry(1).remixing == RemixKind::none; }, 120s));
  EXPECT_EQ(entry(1).result, std::optional<std::string>(directory.file("talk_quietlark 2.mp4")));
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark 2.mp4")));

  // The next start of the window remembers the mix.
  const MainWindow again({QUIETLARK_ENGINE_PATH, directory.file("cache"), weights_}, std::make_unique<QtSettingsStore>());
  EXPECT_EQ(again.mixSlider()->value(), 40);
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
