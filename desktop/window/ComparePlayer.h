#pragma once

#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

// The original and the cleaned sound of one file, at one timing: both play
// together, one of them heard, so that switching keeps the place exactly.
// Beneath, the spectrograms of both.
class ComparePlayer : public QWidget {
  Q_OBJECT
 public:
  explicit ComparePlayer(QWidget* parent = nullptr);

  // The dry track and the blend; an empty cleaned path clears the player.
  void showSounds(const QString& dry, const QString& cleaned);
  bool hearingCleaned() const { return hearingCleaned_; }
  QString cleanedSound() const { return cleaned_; }

 public slots:
  void playOrPause();
  void switchBeforeAfter();

 private:
  void hear(bool cleaned);
  void drawSpectrogram(const QString& sound, QLabel* picture);

  QMediaPlayer before_;
  QMediaPlayer after_;
  QAudioOutput beforeOut_;
  QAudioOutput afterOut_;
  QPushButton* play_;
  QPushButton* switch_;
  QSlider* position_;
  QLabel* beforePicture_;
  QLabel* afterPicture_;
  QString dry_;
  QString cleaned_;
  bool hearingCleaned_ = true;
};
