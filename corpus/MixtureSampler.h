#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corpus/AudioClip.h"
#include "corpus/Codec.h"
#include "corpus/Manifest.h"
#include "corpus/Mixing.h"
#include "corpus/Random.h"
#include "corpus/SimulatedRoom.h"

struct SamplerSettings {
  int64_t cropSamples = corpusSampleRate;  // one second
  double snrMinDb = -5, snrMaxDb = 20;
  double levelMinDb = -45, levelMaxDb = -12;
  double cleanOnlyShare = 0.1;   // items without noise
  double bandLimitShare = 0.1;   // items band-limited to a random telephone/wideband edge
  double babbleShare = 0.1;      // items whose noise is babble mixed on the fly from other speakers
  // Of those, the babbles whose talkers are real recordings alone, when the
  // split has two real talkers or more; the others draw from every voice by
  // duration, mostly synthetic ones, which a network learns to tell from a
  // real voice by their sound alone.
  double realBabbleShare = 0;
  // Of the items whose noise is drawn from files, those drawn from the kinds
  // of recorded noise (isRecordedNoise), the others from the kinds the corpus
  // builder made; kinds are drawn alike within either group. Unset, every kind
  // is drawn alike, and the made ones are most of them.
  std::optional<double> recordedNoiseShare{};
  // Items whose voice is drawn from real recordings alone (isRealRecording);
  // the others draw from every voice by duration, real ones among them. 0
  // leaves the draws exactly as they were before the share existed.
  double realVoiceShare = 0;
  // Items whose noise is low-passed at the voice's own band (MixtureParams::voiceBandHz).
  double voiceBandNoiseShare = 0;
  // Items whose speech is heard in a simulated room; their target keeps the
  // direct sound and the early reflections (Room.h).
  double roomShare = 0;
  RoomRanges rooms{};
  // Items whose voice is sped up or slowed down by a factor drawn uniformly
  // from [speedMin, speedMax]: pitch and formants move with it (Perturbation.h).
  double speedShare = 0;
  double speedMin = 0.9, speedMax = 1.1;
  // Items whose voice speaks on as read speech does: after the drawn file,
  // further files of the same talker, pauses between, fill the crop
  // (ContinuousSpeech.h), where a short word would leave it mostly silent.
  double continuousShare = 0;
  // Items recorded through a drawn microphone colour, target included.
  double colourShare = 0;
  // Items whose noise alone is given another spectrum (drawNoiseColour)
  // before it is mixed at the item's SNR: the made colours are exact power
  // laws, and a recorded noise is one source of its kind.
  double noiseColourShare = 0;
  // Items whose noisy input is clipped (the target is not).
  double clipShare = 0;
  // Items whose noisy input went through a lossy codec (Codec.h), run by this
  // ffmpeg; the target is low-passed at the codec's band.
  double codecShare = 0;
  std::string ffmpeg = "/usr/bin/ffmpeg";
};

// What an item got beyond the plain mixture; the defaults say nothing.
struct ItemAugmentations {
  double speedFactor = 1;
  bool continuous = false;  // the talker's files strung together to fill the crop
  double roomRt60Seconds = 0;  // 0: no room
  double roomDirectToReverbDb = 0;
  bool microphoneColour = false;
  bool noiseColour = false;
  double clipLevel = 0;  // 0: not clipped
  LossyCodec codec;      // its name empty: none
};

struct MixtureItem {
  Mixture mixture;
  MixtureParams params;
  std::string speechPath, noisePath, noiseKind;  // noisePath empty for clean-only / on-the-fly babble
  double speechBandwidthHz = 0;  // the voice's band as mixed: a sped voice's band moves with it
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
// falls back to the one above it. Noise kinds are drawn alike (within their
// group, recorded or made, when the settings give the recorded a share), then
// a file of the kind by duration.
// Crops start at random positions; a file shorter than the crop lies at a
// random offset in it, zeros around it.
//
// What a share of the items gets beyond that draws from streams of its own,
// one per kind, so that setting one share leaves every other draw as it was.
// In order: the voice speaks on (the talker's files strung together to fill
// the crop), is sped up or slowed down (a longer or shorter crop, resampled),
// the noise is given another spectrum, the voice is heard in a room, voice
// and noise are coloured by one microphone and mixed, and then the input
// alone is clipped and coded.
class MixtureSampler {
 public:
  // Throws std::runtime_error when the manifest cannot be read, or the split
  // has no speech or no noise.
  MixtureSampler(const std::string& corpusDir, const std::string& split, SamplerSettings settings);

  // Throws std::runtime_error naming the file when an audio file cannot be
  // read, or with ffmpeg's message when a codec run fails.
  MixtureItem draw(uint64_t seed, uint64_t index) const;

  const std::vector<CorpusEntry>& speech() const { return speech_; }
  const std::vector<CorpusEntry>& noise() const { return noise_; }
  // Whether the split holds recordings of real voices (not synthesised ones).
  bool hasRealVoices() const { return !realSpeech_.entries.empty(); }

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
  std::vector<float> crop(const CorpusEntry& entry, Random& random, int64_t count) const;
  static int64_t cropStart(const CorpusEntry& entry, Random& random, int64_t count);
  // Samples read for a voice crop at a speed factor.
  int64_t voiceCropSamples(double speed) const;
  // Samples read for a voice crop at a speed factor, made the crop's length.
  std::vector<float> atSpeed(std::vector<float> read, double speed) const;
  // A crop of the voice at a speed factor (1: as recorded).
  std::vector<float> voiceCrop(const CorpusEntry& entry, double speed, Random& random) const;
  std::vector<float> continuousVoiceCrop(const CorpusEntry& first, double speed, Random& random) const;
  // The item's noise crop, or none for a clean-only item; sets the item's
  // noise fields. A babble's talkers are real ones when `realBabble` and the split allows.
  std::vector<float> drawNoise(const CorpusEntry& speech, bool realBabble, MixtureItem& item, Random& random) const;
  // Clipping and lossy coding of the noisy input.
  void spoilInput(MixtureItem& item, uint64_t seed, uint64_t index) const;
  std::vector<float> babble(const CorpusEntry& target, const Pool& talkers, Random& random) const;
  std::size_t pickNoiseKind(Random& random) const;

  SamplerSettings settings_;
  std::vector<CorpusEntry> speech_, noise_;
  Pool allSpeech_, fullBandSpeech_, realSpeech_, realFullBandSpeech_;
  std::map<std::string, Pool> speechByTalker_;
  std::vector<std::string> noiseKinds_;  // sorted
  std::vector<Pool> noiseByKind_;        // parallel to noiseKinds_
  std::vector<std::size_t> recordedKinds_, madeKinds_;  // indices into noiseKinds_
  bool canBabble_ = false;               // the split has more than one talker
  bool canBabbleReal_ = false;           // the split has more than one real talker
};
