// quietlark-desktop: the window. It runs quietlark_engine once per job, as
// the terminal host does, and shows what its events say.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>

#include "desktop/FindSetup.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/QtSettingsStore.h"
#include "version/BuildVersion.h"

int main(int argc, char** argv) {
  // Answered before Qt starts, so that it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(versionLine("quietlark-desktop").c_str(), stdout);
    return 0;
  }
  // Qt's ffmpeg back end plays what the engine's ffmpeg reads, with no
  // GStreamer plug-ins to install.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  QApplication application(argc, argv);
  QApplication::setApplicationName("quietlark-desktop");
  QApplication::setDesktopFileName("quietlark-desktop");
  DesktopSetup setup;
  try {
    setup = findDesktopSetup();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QObject::tr("Quietlark cannot start"), QString::fromUtf8(error.what()));
    return 2;
  }
  MainWindow window(setup, std::make_unique<QtSettingsStore>());
  window.show();
  QStringList files = QApplication::arguments();
  files.removeFirst();
  window.openFiles(files);
  return QApplication::exec();
}
