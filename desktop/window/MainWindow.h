#pragma once

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "desktop/DesktopSession.h"
#include "desktop/SettingsStore.h"

class ComparePlayer;
class QProgressBar;

// The window: files opened or dropped join the queue; the selected file's
// mix, result and before/after player sit beneath it.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(DesktopSetup setup, std::unique_ptr<SettingsStore> store);
  ~MainWindow() override;

  // Every way of opening (the dialog, a drop, the command line) ends here.
  void openFiles(const QStringList& files);

  DesktopSession& session() { return *session_; }
  // The selected file's mix, and the mix of the files added next.
  QSlider* mixSlider() const { return mix_; }
  QSpinBox* newFileMix() const { return newMix_; }
  QTreeWidget* queue() const { return queue_; }
  ComparePlayer* player() const { return player_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // While files are still to be cleaned, asks before it stops them.
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildSettings();
  QWidget* buildResult();
  void entryChanged(int id);
  void showSelected();
  void refreshTimes();
  void mixMoved(int value);
  void blendWhenDue();
  void settingsEdited();
  void showInFolder();
  void checkOutputFolder();
  JobSettings currentSettings() const;
  std::optional<int> selectedId() const;
  QTreeWidgetItem* rowOf(int id) const;

  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<DesktopSession> session_;
  QTreeWidget* queue_;
  std::map<int, QTreeWidgetItem*> rows_;
  std::map<int, QProgressBar*> bars_;
  QSlider* mix_;
  QLabel* mixText_;
  QSpinBox* newMix_;
  QDoubleSpinBox* speed_;
  QComboBox* exportKind_;
  QLineEdit* outputDir_;
  QLabel* folderProblem_;
  QLabel* status_;
  QPushButton* export_;
  QPushButton* showFolder_;
  ComparePlayer* player_;
  QAction* retry_;
  QAction* remove_;
  QAction* showInFolder_;
  QString lastFolder_;  // of the file opened last
  QTimer debounce_;
  QTimer clock_;
};
