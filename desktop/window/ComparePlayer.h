#pragma once

#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <memory>

// The original and the cleaned sound of one file, at one timing: both play
// together, one of them heard, so that switching keeps the place exactly.
// Beneath, the spectrograms of both.
class ComparePlayer : public QWidget {
  Q_OBJECT
 public:
  explicit ComparePlayer(QWidget* parent = nullptr);
  ~ComparePlayer() override;

  // The dry track and the blend; an empty cleaned path clears the player.
  void showSounds(const QString& dry, const QString& cleaned);
  bool hearingCleaned() const { return hearingCleaned_; }
  QString cleanedSound() const { return cleaned_; }
  // What the player has to say about itself ("no sound output found"); empty
  // when it has nothing to say.
  QString notice() const { return notice_->text(); }
  bool showsSpectrograms() const;

 public slots:
  void playOrPause();
  void switchBeforeAfter();

 private:
  void hear(bool cleaned);
  bool connectSoundOutput();
  void drawSpectrogram(const QString& sound, QLabel* picture);

  // Made only once the system offers a sound output: Qt's renderer crashes
  // when it plays to none. Before the players, which outlive them so.
  std::unique_ptr<QAudioOutput> beforeOut_;
  std::unique_ptr<QAudioOutput> afterOut_;
  QMediaPlayer before_;
  QMediaPlayer after_;
  QPushButton* play_;
  QPushButton* switch_;
  QSlider* position_;
  QLabel* beforePicture_;
  QLabel* afterPicture_;
  QLabel* notice_;
  QString dry_;
  QString cleaned_;
  bool hearingCleaned_ = true;
};
