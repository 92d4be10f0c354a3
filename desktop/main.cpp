// quietlark-desktop: the window. It runs quietlark_engine once per job, as
// the terminal host does, and shows what its events say.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "desktop/FindSetup.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/QtSettingsStore.h"

int main(int argc, char** argv) {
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
