#include "corpus/MixtureSampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "corpus/AudioClip.h"
#include "corpus/Codec.h"
#include "corpus/ContinuousSpeech.h"
#include "corpus/LowPass.h"
#include "corpus/Perturbation.h"
#include "corpus/Room.h"

namespace {

constexpr double fullBandHz = 16000;
constexpr double fullBandShare = 0.25;
// Narrowband telephone (8 kHz sampling) and wideband (16 kHz sampling) edges.
constexpr double bandEdgesHz[] = {4000, 8000};
// Clipping starts this far below the input's peak: from a few peaks cut to a
// voice flattened throughout.
constexpr double clipShareMin = 0.2, clipShareMax = 0.9;
constexpr int babbleTalkersMin = 3, babbleTalkersMax = 6;
// Tries at finding a talker other than the target's before a babble makes do with fewer.
constexpr int babbleTriesPerTalker = 4;

// The streams of what some items get beyond the plain mixture, apart from the
// item's own stream and from one another.
enum class Stream : uint64_t { voiceBand = 1, room, speed, colour, clip, codec, continuous, realBabble, noiseColour };

Random streamFor(uint64_t seed, uint64_t index, Stream stream) {
  return Random::forItem(seed ^ (static_cast<uint64_t>(stream) * 0x9E6C63D0676A9A99ull), index);
}

// The voice as the target has it, and as the microphone heard it when that
// differs (empty: the same).
struct Voice {
  std::vector<float> target, heard;
};

std::string talker(const CorpusEntry& entry) { return entry.source + "\t" + entry.voice; }

void addScaledToUnitPower(std::vector<float>& sum, const std::vector<float>& talk) {
  const double power = meanPower(talk);
  if (power <= 0) return;
  const double gain = 1 / std::sqrt(power);
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += static_cast<float>(talk[i] * gain);
}

}  // namespace

MixtureSampler::MixtureSampler(const std::string& corpusDir, const std::string& split, SamplerSettings settings)
    : settings_(settings) {
  for (CorpusEntry& entry : readManifest(corpusDir)) {
    if (entry.split != split) continue;
    if (entry.kind == "speech") speech_.push_back(std::move(entry));
    else if (entry.kind == "noise") noise_.push_back(std::move(entry));
  }
  if (speech_.empty() || noise_.empty())
    throw std::runtime_error("the corpus in " + corpusDir + " has no " + (speech_.empty() ? "speech" : "noise") +
                             " in its '" + split + "' split");
  std::vector<std::size_t> all, fullBand, real, realFullBand;
  std::map<std::string, std::vector<std::size_t>> talkers;
  std::set<std::string> realTalkers;
  for (std::size_t i = 0; i < speech_.size(); ++i) {
    const bool isFullBand = speech_[i].bandwidthHz >= fullBandHz, isReal = isRealRecording(speech_[i]);
    all.push_back(i);
    if (isFullBand) fullBand.push_back(i);
    if (isReal) {
      real.push_back(i);
      realTalkers.insert(talker(speech_[i]));
    }
    if (isReal && isFullBand) realFullBand.push_back(i);
    talkers[talker(speech_[i])].push_back(i);
  }
  canBabble_ = talkers.size() > 1;
  canBabbleReal_ = realTalkers.size() > 1;
  for (const auto& [name, files] : talkers) speechByTalker_[name] = makePool(speech_, files);
  allSpeech_ = makePool(speech_, all);
  fullBandSpeech_ = makePool(speech_, fullBand);
  realSpeech_ = makePool(speech_, real);
  realFullBandSpeech_ = makePool(speech_, realFullBand);
  std::map<std::string, std::vector<std::size_t>> byKind;
  for (std::size_t i = 0; i < noise_.size(); ++i) byKind[noise_[i].noiseKind].push_back(i);
  for (const auto& [kind, members] : byKind) {
    const bool recorded =
        std::all_of(members.begin(), members.end(), [&](std::size_t i) { return isRecordedNoise(noise_[i]); });
    (recorded ? recordedKinds_ : madeKinds_).push_back(noiseKinds_.size());
    noiseKinds_.push_back(kind);
    noiseByKind_.push_back(makePool(noise_, members));
  }
}

MixtureSampler::Pool MixtureSampler::makePool(const std::vector<CorpusEntry>& all,
                                              const std::vector<std::size_t>& chosen) {
  Pool pool;
  double total = 0;
  for (std::size_t i : chosen) {
    total += all[i].seconds;
    pool.entries.push_back(i);
    pool.cumulativeSeconds.push_back(total);
  }
  return pool;
}

std::size_t MixtureSampler::pick(const Pool& pool, Random& random) {
  const double at = random.unit() * pool.cumulativeSeconds.back();
  auto found = std::upper_bound(pool.cumulativeSeconds.begin(), pool.cumulativeSeconds.end(), at);
  const auto position = std::min<std::size_t>(found - pool.cumulativeSeconds.begin(), pool.entries.size() - 1);
  return pool.entries[position];
}

const CorpusEntry& MixtureSampler::pickSpeech(Random& random) const {
  // Without a real-voice share no number is drawn for it, so such samplers
  // (the evaluation's) keep the items they always drew.
  const bool real = settings_.realVoiceShare > 0 && random.chance(settings_.realVoiceShare) &&
                    !realSpeech_.entries.empty();
  const Pool& set = real ? realSpeech_ : allSpeech_;
  const Pool& fullBandOfSet = real ? realFullBandSpeech_ : fullBandSpeech_;
  const bool fullBand = random.chance(fullBandShare) && !fullBandOfSet.entries.empty();
  return speech_[pick(fullBand ? fullBandOfSet : set, random)];
}

std::vector<float> MixtureSampler::crop(const CorpusEntry& entry, Random& random) const {
  return crop(entry, random, settings_.cropSamples);
}

// Where a crop of `count` samples starts in the file: negative for a file
// shorter than the crop, which then lies at that offset inside it.
int64_t MixtureSampler::cropStart(const CorpusEntry& entry, Random& random, int64_t count) {
  // The manifest's duration, not the file's header: the sampler opens no file
  // before it reads one, and the clip reader pads any difference with zeros.
  const int64_t length = std::llround(entry.seconds * corpusSampleRate);
  const int64_t slack = std::abs(length - count);
  const auto offset = static_cast<int64_t>(random.below(static_cast<uint64_t>(slack) + 1));
  return length >= count ? offset : -offset;
}

std::vector<float> MixtureSampler::crop(const CorpusEntry& entry, Random& random, int64_t count) const {
  return readClip(entry.path, cropStart(entry, random, count), count);
}

int64_t MixtureSampler::voiceCropSamples(double speed) const {
  const auto count = static_cast<std::size_t>(settings_.cropSamples);
  return static_cast<int64_t>(speed == 1 ? count : resampleInputLength(speed, count));
}

std::vector<float> MixtureSampler::atSpeed(std::vector<float> read, double speed) const {
  return speed == 1 ? read : resample(read, speed, static_cast<std::size_t>(settings_.cropSamples));
}

std::vector<float> MixtureSampler::voiceCrop(const CorpusEntry& entry, double speed, Random& random) const {
  return atSpeed(crop(entry, random, voiceCropSamples(speed)), speed);
}

// The voice speaking on from `first`, at a speed factor (1: as recorded).
std::vector<float> MixtureSampler::continuousVoiceCrop(const CorpusEntry& first, double speed, Random& random) const {
  const Pool& own = speechByTalker_.at(talker(first));
  bool firstTaken = false;
  std::vector<float> voice = continuousSpeech(
      [&]() -> const CorpusEntry& {
        if (!firstTaken) {
          firstTaken = true;
          return first;
        }
        return speech_[pick(own, random)];
      },
      voiceCropSamples(speed), random);
  return atSpeed(std::move(voice), speed);
}

std::vector<float> MixtureSampler::babble(const CorpusEntry& target, const Pool& talkers, Random& random) const {
  std::vector<float> sum(static_cast<std::size_t>(settings_.cropSamples), 0.0f);
  const auto count = babbleTalkersMin + static_cast<int>(random.below(babbleTalkersMax - babbleTalkersMin + 1));
  int added = 0;
  for (int tries = 0; added < count && tries < count * babbleTriesPerTalker; ++tries) {
    const CorpusEntry& other = speech_[pick(talkers, random)];
    if (talker(other) == talker(target)) continue;
    addScaledToUnitPower(sum, crop(other, random));
    ++added;
  }
  return sum;
}

MixtureItem MixtureSampler::draw(uint64_t seed, uint64_t index) const {
  Random random = Random::forItem(seed, index);
  MixtureItem item;
  ItemAugmentations& applied = item.augmentations;
  const CorpusEntry& speech = pickSpeech(random);
  item.speechPath = speech.path;
  Random speedRandom = streamFor(seed, index, Stream::speed);
  if (speedRandom.chance(settings_.speedShare))
    applied.speedFactor = speedRandom.uniform(settings_.speedMin, settings_.speedMax);
  // A faster voice's band rises with it.
  item.speechBandwidthHz = std::min(speech.bandwidthHz * applied.speedFactor, corpusSampleRate / 2.0);
  // Speaking on draws from a stream of its own; the plain crop's start is
  // still drawn (and not read), so that the share leaves every other draw as it was.
  Random continuousRandom = streamFor(seed, index, Stream::continuous);
  applied.continuous = continuousRandom.chance(settings_.continuousShare);
  Voice voice;
  if (applied.continuous) {
    cropStart(speech, random, voiceCropSamples(applied.speedFactor));
    voice.target = continuousVoiceCrop(speech, applied.speedFactor, continuousRandom);
  } else {
    voice.target = voiceCrop(speech, applied.speedFactor, random);
  }
  item.params.snrDb = random.uniform(settings_.snrMinDb, settings_.snrMaxDb);
  item.params.levelDb = random.uniform(settings_.levelMinDb, settings_.levelMaxDb);
  if (random.chance(settings_.bandLimitShare)) item.params.bandLimitHz = bandEdgesHz[random.below(2)];
  if (streamFor(seed, index, Stream::voiceBand).chance(settings_.voiceBandNoiseShare))
    item.params.voiceBandHz = item.speechBandwidthHz;
  const bool realBabble = streamFor(seed, index, Stream::realBabble).chance(settings_.realBabbleShare);
  std::vector<float> noise = drawNoise(speech, realBabble, item, random);
  Random noiseColourRandom = streamFor(seed, index, Stream::noiseColour);
  if (!noise.empty() && noiseColourRandom.chance(settings_.noiseColourShare)) {
    noise = applyColour(noise, drawNoiseColour(noiseColourRandom));
    applied.noiseColour = true;
  }
  Random roomRandom = streamFor(seed, index, Stream::room);
  if (roomRandom.chance(settings_.roomShare)) {
    const RoomShape room = drawRoomShape(settings_.rooms, roomRandom);
    ReverberantSpeech reverberant = reverberate(voice.target, simulateRoom(room, roomRandom));
    voice = {std::move(reverberant.target), std::move(reverberant.speech)};
    applied.roomRt60Seconds = room.rt60Seconds;
    applied.roomDirectToReverbDb = room.directToReverbDb;
  }
  Random colourRandom = streamFor(seed, index, Stream::colour);
  if (colourRandom.chance(settings_.colourShare)) {
    // One microphone hears the voice and the noise alike; the target keeps its sound.
    const ColourFilter colour = drawMicrophoneColour(colourRandom);
    for (std::vector<float>* signal : {&voice.target, &voice.heard, &noise})
      if (!signal->empty()) *signal = applyColour(*signal, colour);
    applied.microphoneColour = true;
  }
  item.mixture = voice.heard.empty() ? mixSignals(voice.target, noise, item.params)
                                     : mixSignals(voice.target, voice.heard, noise, item.params);
  spoilInput(item, seed, index);
  return item;
}

std::vector<float> MixtureSampler::drawNoise(const CorpusEntry& speech, bool realBabble, MixtureItem& item,
                                             Random& random) const {
  if (random.chance(settings_.cleanOnlyShare)) {
    item.params.cleanOnly = true;
    return {};
  }
  if (random.chance(settings_.babbleShare) && canBabble_) {
    item.noiseKind = "babble";
    return babble(speech, realBabble && canBabbleReal_ ? realSpeech_ : allSpeech_, random);
  }
  const CorpusEntry& entry = noise_[pick(noiseByKind_[pickNoiseKind(random)], random)];
  item.noisePath = entry.path;
  item.noiseKind = entry.noiseKind;
  return crop(entry, random);
}

std::size_t MixtureSampler::pickNoiseKind(Random& random) const {
  // Without a recorded share no number is drawn for it, so such samplers keep
  // the items they always drew.
  if (!settings_.recordedNoiseShare || recordedKinds_.empty() || madeKinds_.empty())
    return random.below(noiseKinds_.size());
  const std::vector<std::size_t>& group =
      random.chance(*settings_.recordedNoiseShare) ? recordedKinds_ : madeKinds_;
  return group[random.below(group.size())];
}

void MixtureSampler::spoilInput(MixtureItem& item, uint64_t seed, uint64_t index) const {
  ItemAugmentations& applied = item.augmentations;
  std::vector<float>& noisy = item.mixture.noisy;
  Random clipRandom = streamFor(seed, index, Stream::clip);
  if (clipRandom.chance(settings_.clipShare)) {
    const double peak = std::abs(*std::max_element(noisy.begin(), noisy.end(), [](float a, float b) {
      return std::abs(a) < std::abs(b);
    }));
    applied.clipLevel = peak * clipRandom.logUniform(clipShareMin, clipShareMax);
    if (applied.clipLevel > 0) clipAt(noisy, applied.clipLevel);
  }
  Random codecRandom = streamFor(seed, index, Stream::codec);
  if (codecRandom.chance(settings_.codecShare)) {
    const LossyCodec& codec = lossyCodecs()[codecRandom.below(lossyCodecs().size())];
    noisy = throughLossyCodec(noisy, codec, settings_.ffmpeg);
    // Nothing above the encoder's band reaches the network; the target asks
    // for nothing there either.
    if (item.speechBandwidthHz > codec.cutoffHz) item.mixture.clean = lowPass(item.mixture.clean, codec.cutoffHz);
    applied.codec = codec;
  }
}
