#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/Manifest.h"
#include "corpus/Random.h"
#include "evaluation/ValidationTable.h"

// The yardstick of real voices: the validation talkers of the corpus's real
// recordings (no synthesised voice), mixed at each input SNR with babble of
// other real validation talkers and with the recorded validation noises, and
// at the SNRs of stationaryNoiseSnrsDb also with the corpus's pink, brown and
// hum (no white, blue or clicks), then clean, then heard in the corpus's
// measured rooms with babble or recorded noise. Conditions take turns item by item; talkers,
// noise kinds and rooms take turns within each condition, so that a few
// hours of one talker weigh no more than a minute of another, and a small
// table still hears every talker. Every item is a function of the settings
// and its index alone.

// Noise under the reverberant voices, relative to the reverberant voice.
inline constexpr double reverberantSnrDb = 10;

// What a table mixes its real voices with.
enum class RealVoiceNoise {
  // Babble and the recorded noises at each SNR of tableSnrsDb, pink, brown
  // and hum too at those of stationaryNoiseSnrsDb, clean voices, and the
  // measured rooms: the yardstick.
  recorded,
  // Babble and the corpus's pink, brown and hum noise at colouredNoiseSnrsDb
  // only: the noises and SNRs denoisers are most often compared in. The voice
  // fills the item as read speech does (a talker's files one after another,
  // short pauses between them), so noise under the voice weighs as much as
  // it does in a recording of someone reading, not only in pauses.
  coloured,
  // As coloured, with the noises of otherGenerators (OtherGenerators.h) in
  // turn and no babble: kinds the network trains on, spectra it never heard.
  otherGenerators,
};
inline constexpr double colouredNoiseSnrsDb[] = {0, 5, 10};
// Where the yardstick adds the stationary noises: the SNRs at which denoisers
// are compared in them, and -5 dB, where they differ most.
inline constexpr double stationaryNoiseSnrsDb[] = {-5, 0, 5, 10};

// Why the corpus in `corpusDir` cannot give this table ("" when it can): no
// real validation voice, or no validation noise of the kinds `noise` mixes.
// Throws as readManifest.
std::string realVoiceTableMissing(const std::string& corpusDir, RealVoiceNoise noise = RealVoiceNoise::recorded);

class RealVoiceTable {
 public:
  // Throws std::runtime_error naming what the corpus lacks (see realVoiceTableMissing).
  RealVoiceTable(const std::string& corpusDir, const TableSettings& settings,
                 RealVoiceNoise noise = RealVoiceNoise::recorded);
  // Its pools point into its own entries.
  RealVoiceTable(const RealVoiceTable&) = delete;
  RealVoiceTable& operator=(const RealVoiceTable&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(settings_.itemCount); }
  // Recorded noise: the SNRs of tableSnrsDb, clean inputs, and reverberant
  // ones when the corpus has measured rooms. Coloured and other generators:
  // colouredNoiseSnrsDb.
  std::size_t conditions() const;

  // Throws std::runtime_error naming an audio file that cannot be read.
  EvaluationItem item(std::size_t index) const;

 private:
  // Files drawn in proportion to their duration: one talker's, or one noise kind's.
  struct Pool {
    std::string name;  // "source/voice" of a talker, the kind of a noise
    std::vector<const CorpusEntry*> files;  // none for a noise made on the fly
    std::vector<double> cumulativeSeconds;
    bool stationary = false;  // the corpus's pink, brown or hum
  };

  static void add(Pool& pool, const CorpusEntry& entry);
  static const CorpusEntry& pick(const Pool& pool, Random& random);

  const Pool& talkerFor(std::size_t condition, std::size_t round) const;
  std::vector<float> crop(const CorpusEntry& entry, Random& random) const;
  std::vector<const Pool*> kindsFor(std::size_t condition) const;
  std::vector<float> noiseFor(const Pool& talker, std::size_t index, Random& random, EvaluationItem& item) const;
  std::vector<float> noiseOfKind(const Pool& kind, const Pool& talker, Random& random, EvaluationItem& item) const;
  std::vector<float> babble(const Pool& target, Random& random) const;
  EvaluationItem draw(std::size_t index, uint64_t seed) const;

  TableSettings settings_;
  RealVoiceNoise noise_;
  std::vector<CorpusEntry> entries_;
  std::vector<Pool> talkers_, fullBandTalkers_;  // sorted by name
  // Sorted by kind, "babble" (no files) among them when talkers can make it;
  // for other generators, theirs in their order.
  std::vector<Pool> noiseKinds_;
  std::vector<const CorpusEntry*> rooms_;         // in manifest order; none for coloured noise
};
