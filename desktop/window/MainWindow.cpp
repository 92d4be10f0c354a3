/*
 * Shows the session's queue as a table, with the selected entry's mix, status and player beneath,
 * and turns what the user does into calls on the session. The session keeps the entries and names
 * a changed one by its id; entryChanged looks it up again, redraws its row and, if it is selected,
 * the lower half through showSelected. Two mixes stay apart: the stored settings go to files added
 * next, while the slider works on the selected entry through mixMoved and blendWhenDue. Work the
 * session hands over runs from the window's event loop, which closeEvent therefore keeps turning.
 */
#include "desktop/window/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplitter>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "engine/protocol/Stages.h"
#include "desktop/window/ComparePlayer.h"
#include "host/client/StageText.h"
#include "platform/FileNames.h"

namespace {

// In the order of the header labels. The file column also carries the entry's id under
// Qt::UserRole, which selectedId reads back.
enum Column { fileColumn, stageColumn, progressColumn, timeColumn, resultColumn };

QString text(const std::string& value) { return QString::fromStdString(value); }

// Rounds up before it chooses the form, so 59.2 becomes 60 and reads "1:00 left", while 12.1 reads
// "13 s left". Minutes are not split into hours: 3700 seconds read "61:40 left".
QString timeLeftText(double seconds) {
  const int whole = static_cast<int>(std::ceil(seconds));
  if (whole < 60) return QObject::tr("%1 s left").arg(whole);
  return QObject::tr("%1:%2 left").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

// Qt splits the filters at the double semicolon. This limits the dialog's list alone; files that
// are dropped do not pass through it.
const char* const mediaFilter =
    "Audio and video (*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.opus *.mp4 *.mov *.m4v *.mkv *.webm *.avi);;All files (*)";

}  // namespace

MainWindow::MainWindow(DesktopSetup setup, std::unique_ptr<SettingsStore> store) : store_(std::move(store)) {
  setWindowTitle(tr("Quietlark"));
  setAcceptDrops(true);
  // The first callback posts to this window's event loop, so a task handed over from another
  // thread still runs in the window's own and may touch widgets. The second leads to entryChanged,
  // which uses the queue and the player made further down: no entry may be added before the
  // constructor is through.
  session_ = std::make_unique<DesktopSession>(
      std::move(setup),
      [this](std::function<void()> task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); },
      [this](int id) { entryChanged(id); });

  auto* tools = addToolBar(tr("Files"));
  tools->setObjectName("files");
  tools->setMovable(false);
  QAction* open = tools->addAction(tr("&Open files…"), this, [this] {
    // Where the last file came from, else home: not where the window was started.
    const QString start = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
    openFiles(QFileDialog::getOpenFileNames(this, tr("Open recordings"), start, tr(mediaFilter)));
  });
  open->setShortcut(QKeySequence::Open);
  open->setObjectName("open");
  QAction* cancel = tools->addAction(tr("&Cancel"), this, [this] {
    if (const auto id = selectedId()) session_->cancel(*id);
  });
  cancel->setShortcut(QKeySequence::Delete);
  cancel->setObjectName("cancel");
  QAction* cancelAll = tools->addAction(tr("Cancel &all"), this, [this] { session_->cancelAll(); });
  cancelAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
  cancelAll->setObjectName("cancelAll");
  // Has no button on the toolbar; adding it to the window is what makes its shortcut work. It goes
  // through close(), so closeEvent can still ask first.
  QAction* quit = new QAction(tr("&Quit"), this);
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  addAction(quit);

  queue_ = new QTreeWidget(this);
  queue_->setAccessibleName(tr("Queue of files"));
  queue_->setHeaderLabels({tr("File"), tr("Stage"), tr("Progress"), tr("Time left"), tr("Result")});
  queue_->setRootIsDecorated(false);
  queue_->header()->setSectionResizeMode(fileColumn, QHeaderView::Stretch);
  queue_->header()->setStretchLastSection(false);
  queue_->header()->setSectionResizeMode(resultColumn, QHeaderView::Stretch);
  // Room for the longest stage with its share, in the window's own font.
  int stageRoom = 0;
  for (const char* stage : allStages) {
    stageRoom = std::max(stageRoom, queue_->fontMetrics().horizontalAdvance(text(stageLabel(stage) + " 100%")));
  }
  queue_->header()->resizeSection(stageColumn, stageRoom + 3 * queue_->fontMetrics().averageCharWidth());
  connect(queue_, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
  // With this policy Qt builds the context menu from the actions added to the tree below. They
  // work on the current row, and showSelected decides which of them are enabled.
  queue_->setContextMenuPolicy(Qt::ActionsContextMenu);
  retry_ = new QAction(tr("&Retry"), queue_);
  retry_->setObjectName("retry");
  connect(retry_, &QAction::triggered, this, [this] {
    if (const auto id = selectedId()) session_->retry(*id);
  });
  remove_ = new QAction(tr("Re&move from the list"), queue_);
  remove_->setObjectName("remove");
  connect(remove_, &QAction::triggered, this, [this] {
    if (const auto id = selectedId()) session_->remove(*id);
  });
  showInFolder_ = new QAction(tr("Show in &folder"), queue_);
  showInFolder_->setObjectName("showInFolder");
  connect(showInFolder_, &QAction::triggered, this, &MainWindow::showInFolder);
  queue_->addActions({retry_, remove_, showInFolder_});

  player_ = new ComparePlayer(this);
  auto* below = new QWidget(this);
  auto* belowLayout = new QVBoxLayout(below);
  belowLayout->addWidget(buildSettings());
  belowLayout->addWidget(buildResult());
  belowLayout->addWidget(player_, 1);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(queue_);
  split->addWidget(below);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);

  // One wake-up at a time: blendWhenDue starts the timer anew, and a new start replaces the one
  // still pending.
  debounce_.setSingleShot(true);
  connect(&debounce_, &QTimer::timeout, this, &MainWindow::blendWhenDue);
  // The time left counts down between the engine's events.
  clock_.setInterval(500);
  connect(&clock_, &QTimer::timeout, this, &MainWindow::refreshTimes);
  clock_.start();
  resize(960, 720);
}

MainWindow::~MainWindow() = default;

// Fills the fields from the stored settings first and connects them last. A signal during the
// filling would run settingsEdited, which reads all four fields while some are not made yet.
QWidget* MainWindow::buildSettings() {
  const JobSettings saved = loadSettings(*store_);
  auto* box = new QWidget(this);
  auto* form = new QFormLayout(box);
  form->addRow(new QLabel(tr("Settings for the files you add next:"), box));
  newMix_ = new QSpinBox(box);
  newMix_->setRange(0, 100);
  newMix_->setSingleStep(5);
  newMix_->setSuffix(" %");
  // Stored as a share from 0 to 1, shown in percent. Rounded, since 0.29 * 100 comes out just
  // below 29 and a plain cast would show 28.
  newMix_->setValue(static_cast<int>(std::lround(saved.mix * 100)));
  newMix_->setObjectName("newMix");
  newMix_->setAccessibleName(tr("Mix of the files you add: share of the cleaned sound in percent"));
  form->addRow(tr("&Mix"), newMix_);

  speed_ = new QDoubleSpinBox(box);
  speed_->setRange(0.1, 100.0);
  speed_->setDecimals(2);
  speed_->setSingleStep(0.05);
  speed_->setSuffix(" ×");
  speed_->setValue(saved.speed);
  speed_->setAccessibleName(tr("Speed of the result"));
  form->addRow(tr("&Speed"), speed_);

  exportKind_ = new QComboBox(box);
  // The second argument is the word that is stored and given to the session; currentSettings reads
  // it back, so the label can be translated freely.
  exportKind_->addItem(tr("Video (sound alone for a sound file)"), exportWord::video);
  exportKind_->addItem(tr("Sound only (WAV)"), exportWord::audio);
  // A stored word other than the one for sound alone selects the first choice.
  exportKind_->setCurrentIndex(saved.exportKind == exportWord::audio ? 1 : 0);
  exportKind_->setAccessibleName(tr("What to write"));
  form->addRow(tr("&Write"), exportKind_);

  outputDir_ = new QLineEdit(box);
  outputDir_->setObjectName("outputDir");
  outputDir_->setPlaceholderText(tr("next to each file"));
  outputDir_->setText(text(saved.outputDir.value_or("")));
  outputDir_->setAccessibleName(tr("Output folder"));
  auto* browse = new QPushButton(tr("&Browse…"), box);
  browse->setAccessibleName(tr("Choose the output folder"));
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Output folder"), outputDir_->text());
    if (!folder.isEmpty()) outputDir_->setText(folder);
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(outputDir_, 1);
  folderRow->addWidget(browse);
  auto* folderLabel = new QLabel(tr("Output &folder"), box);
  folderLabel->setBuddy(outputDir_);
  form->addRow(folderLabel, folderRow);
  folderProblem_ = new QLabel(box);
  folderProblem_->setObjectName("folderProblem");
  folderProblem_->setAccessibleName(tr("What is wrong with the output folder"));
  form->addRow(QString(), folderProblem_);

  connect(newMix_, &QSpinBox::valueChanged, this, &MainWindow::settingsEdited);
  connect(speed_, &QDoubleSpinBox::valueChanged, this, &MainWindow::settingsEdited);
  connect(exportKind_, &QComboBox::currentIndexChanged, this, &MainWindow::settingsEdited);
  // Comes with Return or when the field loses the focus, not with each letter typed.
  connect(outputDir_, &QLineEdit::editingFinished, this, &MainWindow::settingsEdited);
  // Said as soon as it is typed, not only on the row of the next file.
  connect(outputDir_, &QLineEdit::editingFinished, this, &MainWindow::checkOutputFolder);
  // Once at the start as well, so that a stored folder that no longer serves is reported before a
  // file is added.
  checkOutputFolder();
  return box;
}

// The slider gets its range and value before it is connected, so that building it does not count
// as a move. The controls start disabled; showSelected enables them as the selected entry allows.
QWidget* MainWindow::buildResult() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  // The selected file's own mix: a preview of that file alone, never the
  // mix of the files added later.
  mix_ = new QSlider(Qt::Horizontal, box);
  mix_->setRange(0, 100);
  mix_->setPageStep(10);
  mix_->setValue(100);
  mix_->setEnabled(false);
  mix_->setAccessibleName(tr("Mix of the selected file: share of the cleaned sound in percent"));
  mixText_ = new QLabel(tr("%1 %").arg(mix_->value()), box);
  auto* mixLabel = new QLabel(tr("Mix of &this file"), box);
  mixLabel->setBuddy(mix_);
  auto* mixRow = new QHBoxLayout;
  mixRow->addWidget(mixLabel);
  mixRow->addWidget(mix_, 1);
  mixRow->addWidget(mixText_);
  column->addLayout(mixRow);
  connect(mix_, &QSlider::valueChanged, this, &MainWindow::mixMoved);
  auto* row = new QHBoxLayout;
  column->addLayout(row);
  status_ = new QLabel(tr("Open or drop recordings to clean them."), box);
  status_->setObjectName("status");
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  status_->setAccessibleName(tr("What happened to the selected file"));
  export_ = new QPushButton(tr("&Export at this mix"), box);
  export_->setObjectName("export");
  export_->setAccessibleName(tr("Write the result at this mix into the output folder"));
  showFolder_ = new QPushButton(tr("Show in &folder"), box);
  showFolder_->setAccessibleName(tr("Show the result in the file manager"));
  row->addWidget(status_, 1);
  row->addWidget(export_);
  row->addWidget(showFolder_);
  connect(export_, &QPushButton::clicked, this, [this] {
    if (const auto id = selectedId()) session_->exportResult(*id);
  });
  connect(showFolder_, &QPushButton::clicked, this, &MainWindow::showInFolder);
  export_->setEnabled(false);
  showFolder_->setEnabled(false);
  return box;
}

// Without a file manager (a bare window manager, a server's desktop) the
// desktop services fail: the path is offered to copy instead.
void MainWindow::showInFolder() {
  // Reached from both the button and the context menu, so the selection and its result are checked
  // here again.
  const auto id = selectedId();
  const QueueEntry* entry = id ? session_->find(*id) : nullptr;
  if (!entry || !entry->result) return;
  const QString result = text(*entry->result);
  const QString folder = QFileInfo(result).absolutePath();
  // Opens the folder that holds the result, not the result itself.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  QMessageBox told(QMessageBox::Information, tr("Quietlark"),
                   tr("No file manager was found to show the folder.\nThe result is %1").arg(result),
                   QMessageBox::Close, this);
  told.setObjectName("noFileManager");
  QPushButton* copy = told.addButton(tr("&Copy the path"), QMessageBox::AcceptRole);
  told.setDefaultButton(copy);
  told.exec();
  // The copy button is not a standard one, so exec's return value does not name it; the clicked
  // button is compared instead.
  if (told.clickedButton() == copy) QGuiApplication::clipboard()->setText(result);
}

// Reads the settings once, so all files of one call get the same. Selecting a row relies on the
// session having reported the entry by then, as entryChanged makes the row. With a row already
// selected, opening three files leaves the selection alone, while opening one moves to it.
void MainWindow::openFiles(const QStringList& files) {
  const JobSettings settings = currentSettings();
  for (const QString& file : files) {
    const int id = session_->add(file.toStdString(), settings);
    // A file opened again is shown, not queued twice.
    if (!queue_->currentItem() || files.size() == 1) queue_->setCurrentItem(rowOf(id));
  }
  // A cancelled dialog gives an empty list, which has no last file and leaves the folder as it
  // was.
  if (!files.isEmpty()) lastFolder_ = QFileInfo(files.back()).absolutePath();
}

// Qt delivers the drop only if the entering drag was accepted. Web links pass here too; dropEvent
// leaves them out.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  openFiles(files);
  event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Counted before anything is stopped: an answer other than Yes ignores the event, and the window
  // and its queue go on untouched.
  const auto& entries = session_->entries();
  const auto unfinished = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), stillToClean));
  if (unfinished > 0) {
    QMessageBox ask(QMessageBox::Question, tr("Quietlark"), text(quitQuestion(unfinished)),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName("quitQuestion");
    ask.button(QMessageBox::Yes)->setText(tr("Stop and &quit"));
    ask.button(QMessageBox::No)->setText(tr("&Keep cleaning"));
    // Return pressed without reading keeps the work going.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) {
      event->ignore();
      return;
    }
  }
  // The stopped engines report their end here, where the session removes
  // their half-done work.
  session_->cancelAll();
  // The engines' ends reach the session through tasks posted to this window, so a wait that
  // blocked the event loop would never see them. Events are handled in turns of at most 50 ms, and
  // after ten seconds the window closes even if the session is still busy.
  const QDeadlineTimer patience(std::chrono::seconds(10));
  while (session_->busy() && !patience.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  event->accept();
}

// Turns the fields back into settings: 85 percent becomes 0.85, and a blank folder field leaves
// outputDir unset, which stands for the place next to each file. withinRange has the last word on
// the values.
JobSettings MainWindow::currentSettings() const {
  JobSettings settings;
  settings.mix = newMix_->value() / 100.0;
  settings.speed = speed_->value();
  settings.exportKind = exportKind_->currentData().toString().toStdString();
  if (!outputDir_->text().trimmed().isEmpty()) settings.outputDir = outputDir_->text().trimmed().toStdString();
  return withinRange(settings);
}

// A blank field is no problem, as it means next to each file. Without a problem the label is
// hidden and takes no room in the form.
void MainWindow::checkOutputFolder() {
  const QString folder = outputDir_->text().trimmed();
  folderProblem_->setText(folder.isEmpty() ? QString() : text(outputFolderProblem(folder.toStdString())));
  folderProblem_->setVisible(!folderProblem_->text().isEmpty());
}

// Stores the whole set whichever field was edited. The session is not told: openFiles reads the
// fields when the next files are added.
void MainWindow::settingsEdited() { saveSettings(*store_, currentSettings()); }

// Runs for moves by the user; showSelected blocks the signal when it sets the slider itself. The
// session gets the share, 0.35 for 35, with the time of the move, and blendWhenDue then sets the
// timer for when the blend is due.
void MainWindow::mixMoved(int value) {
  mixText_->setText(tr("%1 %").arg(value));
  const auto id = selectedId();
  if (!id) return;
  session_->mixMoved(*id, value / 100.0, DesktopSession::Clock::now());
  blendWhenDue();
}

// Starts the blends that are due, and wakes again when the next one will be.
void MainWindow::blendWhenDue() {
  const auto now = DesktopSession::Clock::now();
  if (const auto next = session_->tick(now)) {
    // The cast drops the fraction of a millisecond, so one is added: 250.7 ms left gives 251, not
    // 250, which would be too early.
    debounce_.start(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count()) + 1);
  }
}

// Goes by the tree's current item; empty when there is none.
std::optional<int> MainWindow::selectedId() const {
  const QTreeWidgetItem* item = queue_->currentItem();
  if (!item) return std::nullopt;
  return item->data(fileColumn, Qt::UserRole).toInt();
}

// Null for an id without a row, either not reported yet or already removed.
QTreeWidgetItem* MainWindow::rowOf(int id) const {
  const auto found = rows_.find(id);
  return found == rows_.end() ? nullptr : found->second;
}

// Brings one row in line with its entry: makes it at the first report, updates it at later ones
// and deletes it once the session no longer finds the id. rows_ and bars_ gain and lose their ids
// together, so an id with a row has a bar too.
void MainWindow::entryChanged(int id) {
  const QueueEntry* entry = session_->find(id);
  QTreeWidgetItem* row = rowOf(id);
  if (!entry) {
    // Taken off the queue.
    delete row;
    // The maps own nothing. The deleted item has left the tree, which also owns the bar set on it,
    // so both pointers must be forgotten.
    rows_.erase(id);
    bars_.erase(id);
    showSelected();
    return;
  }
  if (!row) {
    row = new QTreeWidgetItem(queue_);
    row->setData(fileColumn, Qt::UserRole, id);
    row->setText(fileColumn, QFileInfo(text(entry->file)).fileName());
    row->setToolTip(fileColumn, text(entry->file));
    auto* bar = new QProgressBar(queue_);
    // Counts in thousandths, so a fraction of 0.125 sets the bar to 125.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setAccessibleName(tr("Progress of %1").arg(row->text(fileColumn)));
    queue_->setItemWidget(row, progressColumn, bar);
    rows_[id] = row;
    bars_[id] = bar;
  }
  const StageProgress* stage = currentStage(entry->progress);
  // An entry that is done can be under way again while it is remixed. Outside such work the stage
  // column shows the state without a percentage.
  const bool under = entry->state == EntryState::cleaning || entry->remixing != RemixKind::none;
  const std::string percent = under && stage ? percentText(*stage) : "";
  row->setText(stageColumn, text(stateText(*entry) + (percent.empty() ? "" : " " + percent)));
  const bool finished = entry->state == EntryState::done && entry->remixing == RemixKind::none;
  // Full once finished, whatever the last stage reported; empty while the stage has no known
  // fraction.
  bars_[id]->setValue(finished ? 1000 : stage && stage->fraction ? static_cast<int>(*stage->fraction * 1000) : 0);
  QString result;
  // A failure goes before a result the entry may still hold. The cell shows the short form, the
  // tooltip the detail or the full path.
  if (entry->failure) {
    result = text(entry->failure->words);
  } else if (entry->result) {
    result = QFileInfo(text(*entry->result)).fileName();
  }
  row->setText(resultColumn, result);
  row->setToolTip(resultColumn, entry->failure ? text(entry->failure->detail) : text(entry->result.value_or("")));
  refreshTimes();
  if (selectedId() == id) showSelected();
}

// Works the time left out afresh from the last progress and the present moment, which is why it
// falls between events. Rows not under way get an empty text, which clears what stood there.
void MainWindow::refreshTimes() {
  const auto now = Clock::now();
  for (const QueueEntry& entry : session_->entries()) {
    QTreeWidgetItem* row = rowOf(entry.id);
    if (!row) continue;
    const StageProgress* stage = currentStage(entry.progress);
    const auto left = stage ? secondsLeft(*stage, now) : std::nullopt;
    const bool running = entry.state == EntryState::cleaning || entry.remixing != RemixKind::none;
    row->setText(timeColumn, running && left ? timeLeftText(*left) : QString());
  }
}

// Redraws all that depends on the selected entry; called when the selection moves, when that entry
// changes and when a row is taken off. Without an entry everything goes back to the empty state.
void MainWindow::showSelected() {
  const auto id = selectedId();
  const QueueEntry* entry = id ? session_->find(*id) : nullptr;
  const bool again = entry && (entry->state == EntryState::failed || entry->state == EntryState::stopped);
  retry_->setEnabled(again);
  // An entry can leave the list only while nothing runs on it, neither the cleaning nor a remix.
  remove_->setEnabled(entry && entry->state != EntryState::cleaning && entry->remixing == RemixKind::none);
  showInFolder_->setEnabled(entry && entry->result);
  if (!entry) {
    status_->setText(tr("Open or drop recordings to clean them."));
    export_->setEnabled(false);
    showFolder_->setEnabled(false);
    mix_->setEnabled(false);
    player_->showSounds(QString(), QString());
    return;
  }
  QString words = text(entry->file) + "\n";
  if (const std::string note = audioStreamsNote(entry->progress); !note.empty()) words += text(note) + "\n";
  if (entry->failure) {
    words += tr("Failed: %1\n%2").arg(text(entry->failure->words), text(entry->failure->detail));
  } else if (entry->result) {
    words += tr("Written: %1").arg(text(*entry->result));
  } else {
    words += text(stateText(*entry));
  }
  status_->setText(words);
  const bool done = entry->state == EntryState::done;
  export_->setEnabled(done);
  showFolder_->setEnabled(entry->result.has_value());
  mix_->setEnabled(done);
  {
    // Setting the slider would otherwise run mixMoved and ask for a blend nobody wanted. With the
    // signal held back, the text beside it has to be set by hand.
    const QSignalBlocker quiet(mix_);
    mix_->setValue(static_cast<int>(std::lround(entry->settings.mix * 100)));
    mixText_->setText(tr("%1 %").arg(mix_->value()));
  }
  // Empty paths clear the player for an entry that is not done. The player ignores a pair of paths
  // it already shows, so repeated redraws do not disturb the playing, and a new blend is taken up
  // only under a new path.
  player_->showSounds(done ? text(entry->drySound) : QString(),
                      done && entry->cleanedSound ? text(*entry->cleanedSound) : QString());
}
