// The real window on an X server without a screen (Xvfb), with the real
// engine and a small generated network: a file opened through the window's
// own open path is cleaned, the mix slider's change is blended through `mix`,
// and cancel leaves no engine behind. Each state is photographed into the
// build folder for review.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/window/MainWindow.h"
#include "desktop/window/QtSettingsStore.h"
#include "engine/platform/ChildProcess.h"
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

  void press(QWidget* target, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
  }

  static inline TempDir* folder_ = nullptr;
  static inline VirtualDisplay* display_ = nullptr;
  static inline QApplication* application_ = nullptr;
  static inline std::string weights_;
  TempDir directory;
  std::unique_ptr<MainWindow> window;
};

TEST_F(Window, CleansAnOpenedFileAndBlendsAgainWhenTheMixMoves) {
  const std::string talk = clip("talk.mp4", 3);
  window->openFiles({QString::fromStdString(talk)});
  ASSERT_EQ(window->queue()->topLevelItemCount(), 1);
  ASSERT_TRUE(runUntil([&] { return entry(0).state != EntryState::cleaning && entry(0).state != EntryState::waiting; }));
  ASSERT_EQ(entry(0).state, EntryState::done) << (entry(0).failure ? entry(0).failure->detail : "");
  EXPECT_EQ(stageShown(0), "done");
  EXPECT_EQ(entry(0).result, std::optional<std::string>(directory.file("talk_quietlark.mp4")));
  EXPECT_TRUE(fs::exists(directory.file("talk_quietlark.mp4")));
  photograph("desktop-done.png");

  // The keyboard moves the slider from 100 % down to 40 %.
  window->mixSlider()->setFocus();
  for (int step = 0; step < 6; ++step) press(window->mixSlider(), Qt::Key_PageDown);
  EXPECT_EQ(window->mixSlider()->value(), 40);
  EXPECT_DOUBLE_EQ(entry(0).settings.mix, 0.4);
  ASSERT_TRUE(runUntil([&] { return entry(0).cleanedSound && entry(0).cleanedSound->find("/listen/") != std::string::npos &&
                                    entry(0).remixing == RemixKind::none; }, 120s));
  EXPECT_FALSE(entry(0).failure);
  const std::string blend = *entry(0).cleanedSound;
  EXPECT_EQ(blend, entry(0).workDirectory + "/listen/talk_quietlark.wav");
  ASSERT_TRUE(fs::exists(blend));
  // A blend of 40 % is neither track: it differs from the network's own.
  EXPECT_NE(testsupport::readFile(blend), testsupport::readFile(entry(0).workDirectory + "/after.wav"));
  photograph("desktop-mixed.png");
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
  EXPECT_TRUE(testsupport::processesLeftMentioning(lecture, 2).empty());
  EXPECT_FALSE(fs::exists(directory.file("lecture_quietlark.mp4")));
  photograph("desktop-cancelled.png");
}

}  // namespace
