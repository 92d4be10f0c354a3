#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/MixtureSampler.h"

// The fixed validation table: voices of the corpus's validation split mixed
// with its validation noises at each input SNR, and clean voices, in turn.
// Every item is a function of the table's settings and its index alone, so
// every run (and every system in a run) scores the same items.

inline constexpr double tableSnrsDb[] = {-5, 0, 5, 10, 20};
inline constexpr int tableConditions = 6;  // the SNRs above, then clean inputs

// A voice with real content up to here or higher is full band.
inline constexpr double fullBandVoiceHz = 16000;
// Items' levels: quiet and loud recordings alike, around ordinary speech files.
inline constexpr double tableLevelMinDb = -35, tableLevelMaxDb = -15;
// A crop that falls in digital silence has no SI-SDR; such an item is drawn again.
inline constexpr int silentCropRedraws = 8;

struct TableSettings {
  int itemCount = 240;    // 40 per condition
  double itemSeconds = 3;  // 12 minutes in all
};

struct EvaluationItem {
  std::string id;  // "item-0007"
  bool clean = false;  // the input is the voice alone
  double snrDb = 0;  // noisy items only
  std::string noiseKind;  // noisy items only
  bool fullBandVoice = false;  // a voice with real content up to 16 kHz or more
  std::string voice;  // "source/voice" where the table tells talkers apart, else ""
  bool reverberant = false;  // the voice heard in a room; its target keeps the early reflections
  std::string speechPath, noisePath, roomPath;
  Mixture mixture;
};

class ValidationTable {
 public:
  // Throws std::runtime_error when the corpus has no validation speech or noise.
  ValidationTable(const std::string& corpusDir, const TableSettings& settings);

  std::size_t size() const { return static_cast<std::size_t>(settings_.itemCount); }

  // Throws std::runtime_error naming an audio file that cannot be read.
  EvaluationItem item(std::size_t index) const;

 private:
  TableSettings settings_;
  std::vector<MixtureSampler> samplers_;  // one per condition
};
