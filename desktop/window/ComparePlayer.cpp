#include "desktop/window/ComparePlayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QAudioDevice>
#include <QGridLayout>
#include <QMediaDevices>
#include <QProcess>
#include <QShortcut>
#include <QUrl>

#include "engine/protocol/MediaTool.h"

namespace {

// Qt lists no output, or a null default one, when no sound server or card
// is there.
bool soundOutputExists() { return !QMediaDevices::audioOutputs().isEmpty() && !QMediaDevices::defaultAudioOutput().isNull(); }

// The engine's ffmpeg, found by the engine's own rule.
QString toolPath() { return QString::fromStdString(ffmpegPath()); }

}  // namespace

ComparePlayer::ComparePlayer(QWidget* parent) : QWidget(parent) {
  play_ = new QPushButton(tr("&Play"), this);
  play_->setAccessibleName(tr("Play or pause both sounds"));
  switch_ = new QPushButton(tr("Hearing: after (B to switch)"), this);
  switch_->setAccessibleName(tr("Switch between the original and the cleaned sound"));
  // A shortcut of its own: a button's text sets its shortcut again. Text
  // fields still take the letter, as they claim plain keys first.
  auto* switchKey = new QShortcut(QKeySequence(Qt::Key_B), this);
  connect(switchKey, &QShortcut::activated, this, [this] {
    if (isEnabled()) switchBeforeAfter();
  });
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setAccessibleName(tr("Playing position"));
  beforePicture_ = new QLabel(this);
  afterPicture_ = new QLabel(this);
  for (QLabel* picture : {beforePicture_, afterPicture_}) {
    picture->setMinimumHeight(80);
    picture->setScaledContents(true);
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  }
  beforePicture_->setAccessibleName(tr("Spectrogram of the original sound"));
  afterPicture_->setAccessibleName(tr("Spectrogram of the cleaned sound"));
  notice_ = new QLabel(this);
  notice_->setAccessibleName(tr("What the player has to say"));

  auto* layout = new QGridLayout(this);
  layout->addWidget(play_, 0, 0);
  layout->addWidget(switch_, 0, 1);
  layout->addWidget(position_, 0, 2);
  layout->addWidget(notice_, 0, 3);
  layout->addWidget(new QLabel(tr("Before"), this), 1, 0);
  layout->addWidget(beforePicture_, 1, 1, 1, 2);
  layout->addWidget(new QLabel(tr("After"), this), 2, 0);
  layout->addWidget(afterPicture_, 2, 1, 1, 2);
  layout->setColumnStretch(2, 1);

  connect(play_, &QPushButton::clicked, this, &ComparePlayer::playOrPause);
  connect(switch_, &QPushButton::clicked, this, &ComparePlayer::switchBeforeAfter);
  connect(&after_, &QMediaPlayer::durationChanged, this,
          [this](qint64 duration) { position_->setRange(0, static_cast<int>(duration)); });
  connect(&after_, &QMediaPlayer::positionChanged, this, [this](qint64 at) {
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(at));
  });
  connect(position_, &QSlider::sliderMoved, this, [this](int at) {
    before_.setPosition(at);
    after_.setPosition(at);
  });
  hear(true);
  setEnabled(false);
}

void ComparePlayer::showSounds(const QString& dry, const QString& cleaned) {
  if (dry == dry_ && cleaned == cleaned_) return;
  const bool playing = after_.playbackState() == QMediaPlayer::PlayingState;
  const qint64 at = after_.position();
  // A new blend of the same file keeps the place and the playing.
  const bool sameFile = dry == dry_;
  dry_ = dry;
  cleaned_ = cleaned;
  setEnabled(!cleaned.isEmpty());
  before_.setSource(QUrl::fromLocalFile(dry));
  after_.setSource(cleaned.isEmpty() ? QUrl() : QUrl::fromLocalFile(cleaned));
  if (sameFile) {
    before_.setPosition(at);
    after_.setPosition(at);
    if (playing) {
      before_.play();
      after_.play();
    }
  }
  // Another file's pictures never stand in for this one's; a new blend of
  // the same file keeps its pictures until the new ones are drawn.
  if (!sameFile || cleaned.isEmpty()) {
    beforePicture_->clear();
    afterPicture_->clear();
  }
  if (!cleaned.isEmpty()) {
    drawSpectrogram(dry, beforePicture_);
    drawSpectrogram(cleaned, afterPicture_);
  }
}

bool ComparePlayer::showsSpectrograms() const {
  return !beforePicture_->pixmap().isNull() || !afterPicture_->pixmap().isNull();
}

void ComparePlayer::playOrPause() {
  if (after_.playbackState() == QMediaPlayer::PlayingState) {
    before_.pause();
    after_.pause();
    play_->setText(tr("&Play"));
  } else {
    if (!connectSoundOutput()) return;
    before_.setPosition(after_.position());
    before_.play();
    after_.play();
    play_->setText(tr("&Pause"));
  }
}

// Looks for a sound output each time Play is pressed: one plugged in or a
// sound server started later is found then.
bool ComparePlayer::connectSoundOutput() {
  if (beforeOut_) return true;
  if (!soundOutputExists()) {
    notice_->setText(tr("no sound output found"));
    return false;
  }
  notice_->clear();
  beforeOut_ = std::make_unique<QAudioOutput>();
  afterOut_ = std::make_unique<QAudioOutput>();
  before_.setAudioOutput(beforeOut_.get());
  after_.setAudioOutput(afterOut_.get());
  hear(hearingCleaned_);
  return true;
}

void ComparePlayer::switchBeforeAfter() {
  before_.setPosition(after_.position());
  hear(!hearingCleaned_);
}

void ComparePlayer::hear(bool cleaned) {
  hearingCleaned_ = cleaned;
  if (beforeOut_) {
    beforeOut_->setMuted(cleaned);
    afterOut_->setMuted(!cleaned);
  }
  switch_->setText(cleaned ? tr("Hearing: after (B to switch)") : tr("Hearing: before (B to switch)"));
}

// ffmpeg draws it beside the sound; the picture shows when it is written.
void ComparePlayer::drawSpectrogram(const QString& sound, QLabel* picture) {
  const QFileInfo source(sound);
  const QString hash = QCryptographicHash::hash(sound.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
  const QString image = source.dir().filePath("spectrogram-" + hash + ".png");
  auto* ffmpeg = new QProcess(this);
  connect(ffmpeg, &QProcess::finished, this, [this, ffmpeg, picture, image, sound](int status) {
    // A picture drawn for a file no longer shown stays unseen.
    if (status == 0 && (sound == dry_ || sound == cleaned_) && !cleaned_.isEmpty()) picture->setPixmap(QPixmap(image));
    ffmpeg->deleteLater();
  });
  ffmpeg->start(toolPath(), {"-nostdin", "-loglevel", "error", "-y", "-i", sound, "-lavfi",
                               "showspectrumpic=s=800x120:legend=0:scale=log", image});
}
