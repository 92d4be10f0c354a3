#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/Manifest.h"
#include "corpus/Mixing.h"
#include "corpus/Random.h"
#include "corpus/SimulatedRoom.h"

struct SamplerSettings {
  int64_t cropSamples = 48000;
  double snrMinDb = -5, snrMaxDb = 20;
  double levelMinDb = -45, levelMaxDb = -12;
  double cleanOnlyShare = 0.1;   // items without noise
  double bandLimitShare = 0.1;   // items band-limited to a random telephone/wideband edge
  double babbleShare = 0.1;      // items whose noise is babble mixed on the fly from other speakers
  // Items whose voice is drawn from real recordings alone (isRealRecording);
  // the others draw from every voice by duration, real ones among them. 0
  // leaves the draws exactly as they were before the share existed.
  double realVoiceShare = 0;
  // Items whose noise is low-passed at the voice's own band (MixtureParams::voiceBandHz).
  double voiceBandNoiseShare = 0;
  // Items whose speech is heard in a simulated room; their target keeps the
  // direct sound and the early reflections (Room.h).
  double roomShare = 0;
  RoomRanges rooms;
};

// What an item got beyond the plain mixture; the defaults say nothing.
struct ItemAugmentations {
  double roomRt60Seconds = 0;  // 0: no room
  double roomDirectToReverbDb = 0;
};

struct MixtureItem {
  Mixture mixture;
  MixtureParams params;
  std::string speechPath, noisePath, noiseKind;  // noisePath empty for clean-only / on-the-fly babble
  double speechBandwidthHz = 0;
  ItemAugmentations augmentations;
};

// Draws seeded mixtures from one split of a corpus. draw() is a const function of
// (seed, index) alone: the same pair always gives the same item, on any thread, in any order.
//
// Speech files are drawn in proportion to their duration, from real recordings
// alone for the settings' real-voice share of the items and from every voice
// for the rest. Within either set, full-band files (bandwidth of 16 kHz or
// more) are drawn from alone for a quarter of the items, so that they make at
// least that share whatever their share of the hours. A set without such files
// falls back to the one above it. Noise kinds are drawn alike, then a file of
// the kind by duration.
// Crops start at random positions; a file shorter than the crop lies at a
// random offset in it, zeros around it.
//
// What a share of the items gets beyond that draws from streams of its own,
// one per kind, so that setting one share leaves every other draw as it was.
class MixtureSampler {
 public:
  // Throws std::runtime_error when the manifest cannot be read, or the split
  // has no speech or no noise.
  MixtureSampler(const std::string& corpusDir, const std::string& split, SamplerSettings settings);

  // Throws std::runtime_error naming the file when an audio file cannot be read.
  MixtureItem draw(uint64_t seed, uint64_t index) const;

  const std::vector<CorpusEntry>& speech() const { return speech_; }
  const std::vector<CorpusEntry>& noise() const { return noise_; }

 private:
  // A set of entries drawn in proportion to their duration.
  struct Pool {
    std::vector<std::size_t> entries;  // indices into speech_ or noise_
    std::vector<double> cumulativeSeconds;
  };

  static Pool makePool(const std::vector<CorpusEntry>& all, const std::vector<std::size_t>& chosen);
  static std::size_t pick(const Pool& pool, Random& random);

  const CorpusEntry& pickSpeech(Random& random) const;
  std::vector<float> crop(const CorpusEntry& entry, Random& random) const;
  std::vector<float> babble(const CorpusEntry& target, Random& random) const;

  SamplerSettings settings_;
  std::vector<CorpusEntry> speech_, noise_;
  Pool allSpeech_, fullBandSpeech_, realSpeech_, realFullBandSpeech_;
  std::vector<std::string> noiseKinds_;  // sorted
  std::vector<Pool> noiseByKind_;        // parallel to noiseKinds_
  bool canBabble_ = false;               // the split has more than one talker
};
