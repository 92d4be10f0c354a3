/*
 * Builds the items of the real-voice tables, each a mixture with its clean target. The constructor
 * reads the manifest, picks the validation voices, noises and rooms, and groups them into pools by
 * talker and noise kind. From then on nothing changes: item() calls draw(), which derives
 * condition and round from the index, lets them choose talker, noise kind and room in turn, and
 * leaves files, offsets and levels to a random stream seeded per item. Items can therefore be made
 * in any order with the same result. The pools hold pointers into entries_, which must stay as it
 * was read.
 */
#include "evaluation/RealVoiceTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "corpus/ContinuousSpeech.h"
#include "corpus/Mixing.h"
#include "corpus/Room.h"
#include "evaluation/OtherGenerators.h"

namespace {

// Fixed for good: changing it changes every figure of the table.
constexpr uint64_t tableSeed = 0x5157'4C4B'2025'0029ull;
// Conditions below cleanCondition index tableSnrsDb; the reverberant one comes last because it
// exists only when the corpus has rooms, and the others keep their numbers without it.
constexpr std::size_t cleanCondition = tableConditions - 1, reverberantCondition = tableConditions;
constexpr int babbleTalkersMin = 3, babbleTalkersMax = 6;
constexpr const char* babbleKind = "babble";

bool isColouredNoise(const CorpusEntry& entry) {
  return entry.kind == "noise" && entry.source == "synthetic" &&
         (entry.noiseKind == "pink" || entry.noiseKind == "brown" || entry.noiseKind == "hum");
}

// The match is exact, with no tolerance: an SNR counts only if the same value stands in both
// lists.
bool isStationarySnr(double snrDb) {
  return std::find(std::begin(stationaryNoiseSnrsDb), std::end(stationaryNoiseSnrsDb), snrDb) !=
         std::end(stationaryNoiseSnrsDb);
}

// The other generators make their noise on the fly, so no corpus file is mixed for them.
bool mixes(RealVoiceNoise noise, const CorpusEntry& entry) {
  switch (noise) {
    case RealVoiceNoise::recorded: return isRecordedNoise(entry) || isColouredNoise(entry);
    case RealVoiceNoise::coloured: return isColouredNoise(entry);
    case RealVoiceNoise::otherGenerators: return false;
  }
  return false;
}

// The source is part of the name so that equal voice names in two sources stay two talkers.
std::string talkerName(const CorpusEntry& entry) { return entry.source + "/" + entry.voice; }

struct Chosen {
  std::vector<const CorpusEntry*> voices, noises, rooms;
};

// The result points into `entries`, which must outlive it. Rooms are gathered for the yardstick
// alone, so the other tables have none.
Chosen chosenFrom(const std::vector<CorpusEntry>& entries, RealVoiceNoise noise) {
  Chosen chosen;
  for (const CorpusEntry& entry : entries) {
    if (entry.split != "valid") continue;
    if (isRealRecording(entry)) chosen.voices.push_back(&entry);
    else if (mixes(noise, entry)) chosen.noises.push_back(&entry);
    else if (entry.kind == "room" && noise == RealVoiceNoise::recorded) chosen.rooms.push_back(&entry);
  }
  return chosen;
}

// For the yardstick, pink, brown or hum files alone are not enough: at least one noise must be
// recorded. The other generators need only a voice.
std::string missingFrom(const Chosen& chosen, const std::string& corpusDir, RealVoiceNoise noise) {
  if (chosen.voices.empty()) return "the corpus in " + corpusDir + " has no real voice in its validation split";
  // The recorded noises are what the yardstick's 20 dB and reverberant items hear.
  const bool lacking = noise == RealVoiceNoise::recorded
                           ? std::none_of(chosen.noises.begin(), chosen.noises.end(),
                                          [](const CorpusEntry* entry) { return isRecordedNoise(*entry); })
                           : chosen.noises.empty() && noise != RealVoiceNoise::otherGenerators;
  if (lacking) {
    return "the corpus in " + corpusDir + " has no " +
           (noise == RealVoiceNoise::recorded ? "recorded noise" : "pink, brown or hum noise") +
           " in its validation split";
  }
  return {};
}

// Brings each talker to mean power 1 before adding, so that none dominates the babble: a crop of
// power 0.04 gets gain 5. A silent crop is skipped, as its gain would divide by zero. `talk` must
// be at least as long as `sum`.
void addScaledToUnitPower(std::vector<float>& sum, const std::vector<float>& talk) {
  const double power = meanPower(talk);
  if (power <= 0) return;
  const double gain = 1 / std::sqrt(power);
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += static_cast<float>(talk[i] * gain);
}

std::vector<float> scaled(const std::vector<float>& signal, double gain) {
  std::vector<float> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) out[i] = static_cast<float>(signal[i] * gain);
  return out;
}

}  // namespace

std::string realVoiceTableMissing(const std::string& corpusDir, RealVoiceNoise noise) {
  const std::vector<CorpusEntry> entries = readManifest(corpusDir);
  return missingFrom(chosenFrom(entries, noise), corpusDir, noise);
}

// Keeps a running total beside each file: files of 10, 5 and 20 s give 10, 15 and 35.
void RealVoiceTable::add(Pool& pool, const CorpusEntry& entry) {
  pool.files.push_back(&entry);
  pool.cumulativeSeconds.push_back(entry.seconds + (pool.cumulativeSeconds.empty() ? 0 : pool.cumulativeSeconds.back()));
}

const CorpusEntry& RealVoiceTable::pick(const Pool& pool, Random& random) {
  const double at = random.unit() * pool.cumulativeSeconds.back();
  const auto found = std::upper_bound(pool.cumulativeSeconds.begin(), pool.cumulativeSeconds.end(), at);
  return *pool.files[std::min<std::size_t>(found - pool.cumulativeSeconds.begin(), pool.files.size() - 1)];
}

RealVoiceTable::RealVoiceTable(const std::string& corpusDir, const TableSettings& settings, RealVoiceNoise noise)
    : settings_(settings), noise_(noise), entries_(readManifest(corpusDir)) {
  const Chosen chosen = chosenFrom(entries_, noise);
  const std::string missing = missingFrom(chosen, corpusDir, noise);
  if (!missing.empty()) throw std::runtime_error(missing);
  // Maps put the pools in name order, so the turns taken over them do not depend on the order of
  // the manifest.
  std::map<std::string, Pool> talkers, fullBand, noises;
  for (const CorpusEntry* voice : chosen.voices) {
    add(talkers[talkerName(*voice)], *voice);
    // A full-band talker is in both maps, but here only with the files that reach the bandwidth.
    if (voice->bandwidthHz >= fullBandVoiceHz) add(fullBand[talkerName(*voice)], *voice);
  }
  for (const CorpusEntry* file : chosen.noises) {
    Pool& pool = noises[file->noiseKind];
    pool.stationary = isColouredNoise(*file);
    add(pool, *file);
  }
  // The subscript alone creates a pool without files, which noiseOfKind takes as the sign for
  // babble. One talker is not enough, as babble leaves out the voice it lies under.
  if (talkers.size() > 1 && noise != RealVoiceNoise::otherGenerators) noises[babbleKind];  // made of the other talkers
  const auto collect = [](std::map<std::string, Pool>& pools, std::vector<Pool>& into) {
    for (auto& [name, pool] : pools) {
      pool.name = name;
      into.push_back(std::move(pool));
    }
  };
  collect(talkers, talkers_);
  collect(fullBand, fullBandTalkers_);
  collect(noises, noiseKinds_);
  // No other kinds were collected for this table, so positions in noiseKinds_ match those in
  // otherGenerators(); noiseFor uses one index for both.
  if (noise == RealVoiceNoise::otherGenerators)
    for (const OtherGenerator& generator : otherGenerators()) noiseKinds_.push_back({generator.kind, {}, {}});
  rooms_ = chosen.rooms;
}

std::size_t RealVoiceTable::conditions() const {
  if (noise_ != RealVoiceNoise::recorded) return std::size(colouredNoiseSnrsDb);
  return rooms_.empty() ? tableConditions : tableConditions + 1;
}

// Every other clean item is a full-band voice, so that each full-band talker
// is heard clean (its high band kept or lost) even in a small table.
const RealVoiceTable::Pool& RealVoiceTable::talkerFor(std::size_t condition, std::size_t round) const {
  // Rounds 0, 2 and 4 take full-band talkers 0, 1 and 2; halving the round keeps the turn from
  // skipping every other one.
  if (noise_ == RealVoiceNoise::recorded && condition == cleanCondition && round % 2 == 0 && !fullBandTalkers_.empty())
    return fullBandTalkers_[(round / 2) % fullBandTalkers_.size()];
  return talkers_[(round + condition) % talkers_.size()];
}

// As the training sampler crops: at a random offset, a file shorter than the
// crop lying at a random place inside it.
std::vector<float> RealVoiceTable::crop(const CorpusEntry& entry, Random& random) const {
  const int64_t cropSamples = std::llround(settings_.itemSeconds * corpusSampleRate);
  const int64_t length = std::llround(entry.seconds * corpusSampleRate);
  // At 48000 Hz, a 10 s file and a 3 s item leave 336000 samples of play, so the offset runs from
  // 0 to 336000. A 2 s file leaves 48000, and the negated offset starts it that far into the crop.
  // The 1 added keeps the range from being empty when the lengths are equal.
  const auto offset = static_cast<int64_t>(random.below(static_cast<uint64_t>(std::abs(length - cropSamples)) + 1));
  return readClip(entry.path, length >= cropSamples ? offset : -offset, cropSamples);
}

std::vector<float> RealVoiceTable::babble(const Pool& target, Random& random) const {
  std::vector<float> sum(static_cast<std::size_t>(std::llround(settings_.itemSeconds * corpusSampleRate)), 0.0f);
  std::vector<const Pool*> others;
  for (const Pool& talker : talkers_)
    if (talker.name != target.name) others.push_back(&talker);
  // Three to six voices are drawn with replacement, so a talker may come twice and a single other
  // talker is enough.
  const auto count = babbleTalkersMin + random.below(babbleTalkersMax - babbleTalkersMin + 1);
  for (uint64_t added = 0; added < count; ++added) {
    addScaledToUnitPower(sum, crop(pick(*others[random.below(others.size())], random), random));
  }
  return sum;
}

// The noise kinds a condition of the yardstick takes turns over: all of them
// at the SNRs of stationaryNoiseSnrsDb, the recorded ones and babble elsewhere.
std::vector<const RealVoiceTable::Pool*> RealVoiceTable::kindsFor(std::size_t condition) const {
  // The size test comes first so that a condition past the SNRs, such as the reverberant one,
  // never indexes the array.
  const bool stationaryToo = condition < std::size(tableSnrsDb) && isStationarySnr(tableSnrsDb[condition]);
  std::vector<const Pool*> kinds;
  for (const Pool& kind : noiseKinds_)
    if (stationaryToo || !kind.stationary) kinds.push_back(&kind);
  return kinds;
}

// Noise kinds take turns over the items, babble among them. In the yardstick
// each condition moves on by one kind a round, so that it hears every kind it
// mixes whatever their number, and by one more each time the talkers come
// round again, so that no talker keeps hearing the same kind; conditions
// start apart, so that even a round's few items hear several kinds. The other
// generators are as many as the SNRs: they move on by one each round, so that
// each is heard at every SNR.
std::vector<float> RealVoiceTable::noiseFor(const Pool& talker, std::size_t index, Random& random,
                                            EvaluationItem& item) const {
  if (noise_ == RealVoiceNoise::recorded) {
    const std::size_t condition = index % conditions(), round = index / conditions();
    const std::vector<const Pool*> kinds = kindsFor(condition);
    // With 4 talkers and 4 kinds, condition 1 gives talker 1 kind 1 in round 0 and kind 2 in round
    // 4; without the last term it would be kind 1 again.
    return noiseOfKind(*kinds[(round + condition + round / talkers_.size()) % kinds.size()], talker, random, item);
  }
  // For the other generators, items 0 to 2 get turns 0, 1, 2 and items 3 to 5 get 4, 5, 6, that is
  // kinds 1, 2, 0, so each SNR moves on by one kind.
  const std::size_t turn = noise_ == RealVoiceNoise::otherGenerators ? index + index / conditions() : index;
  const Pool& kind = noiseKinds_[turn % noiseKinds_.size()];
  if (noise_ == RealVoiceNoise::otherGenerators) {
    item.noiseKind = kind.name;
    const std::size_t samples = static_cast<std::size_t>(std::llround(settings_.itemSeconds * corpusSampleRate));
    return otherGenerators()[turn % noiseKinds_.size()].make(random, samples);
  }
  return noiseOfKind(kind, talker, random, item);
}

std::vector<float> RealVoiceTable::noiseOfKind(const Pool& kind, const Pool& talker, Random& random,
                                               EvaluationItem& item) const {
  item.noiseKind = kind.name;
  if (kind.files.empty()) return babble(talker, random);
  const CorpusEntry& noise = pick(kind, random);
  item.noisePath = noise.path;
  return crop(noise, random);
}

// The draws share one random stream, so adding, removing or reordering one changes what follows in
// the item. With 3 conditions, index 7 is condition 1 of round 2.
EvaluationItem RealVoiceTable::draw(std::size_t index, uint64_t seed) const {
  const std::size_t condition = index % conditions(), round = index / conditions();
  Random random = Random::forItem(seed, index);
  const Pool& talker = talkerFor(condition, round);
  EvaluationItem item;
  char id[32];
  // Indexed by the value of RealVoiceNoise, so the order must follow the enumerators.
  const char* const prefixes[] = {"real", "coloured", "other"};
  std::snprintf(id, sizeof id, "%s-%04zu", prefixes[static_cast<int>(noise_)], index);
  item.id = id;
  item.voice = talker.name;
  MixtureParams params;
  if (noise_ != RealVoiceNoise::recorded) {
    const std::vector<float> voice =
        continuousSpeech([&]() -> const CorpusEntry& { return pick(talker, random); },
                         std::llround(settings_.itemSeconds * corpusSampleRate), random, &item.speechPath);
    params.levelDb = random.uniform(tableLevelMinDb, tableLevelMaxDb);
    item.snrDb = params.snrDb = colouredNoiseSnrsDb[condition];
    item.mixture = mixSignals(voice, noiseFor(talker, index, random, item), params);
    return item;
  }
  const CorpusEntry& speech = pick(talker, random);
  item.speechPath = speech.path;
  item.fullBandVoice = speech.bandwidthHz >= fullBandVoiceHz;
  std::vector<float> voice = crop(speech, random);
  params.levelDb = random.uniform(tableLevelMinDb, tableLevelMaxDb);
  if (condition == cleanCondition) {
    item.clean = params.cleanOnly = true;
    item.mixture = mixSignals(voice, {}, params);
    return item;
  }
  std::vector<float> early;
  if (condition == reverberantCondition) {
    const CorpusEntry& room = *rooms_[round % rooms_.size()];
    item.reverberant = true;
    item.roomPath = room.path;
    // From here `voice` is the whole reverberant speech, so the SNR is set against that and not
    // against the early part.
    ReverberantSpeech heard = reverberate(voice, readClip(room.path, 0, clipLength(room.path)));
    voice = std::move(heard.speech);
    early = std::move(heard.target);
  }
  item.snrDb = params.snrDb = item.reverberant ? reverberantSnrDb : tableSnrsDb[condition];
  item.mixture = mixSignals(voice, noiseFor(talker, index, random, item), params);
  if (item.reverberant) {
    // The target is the early part at the gain the mixing gave the whole.
    const double power = meanPower(voice);
    // mixSignals was given the whole voice, so its gain is the root of the power ratio: 0.01 after
    // and 0.04 before give 0.5. A silent voice gets gain 0.
    item.mixture.clean = scaled(early, power > 0 ? std::sqrt(meanPower(item.mixture.clean) / power) : 0);
  }
  return item;
}

// A crop may fall on silence, which leaves no voice to score. Each redraw uses the next seed but
// the same index, so condition, talker and noise kind stay and only the random choices change.
// After silentCropRedraws tries the last draw is returned even if silent.
EvaluationItem RealVoiceTable::item(std::size_t index) const {
  EvaluationItem drawn = draw(index, tableSeed);
  for (uint64_t redraw = 1; redraw <= silentCropRedraws && meanPower(drawn.mixture.clean) <= 0; ++redraw) {
    drawn = draw(index, tableSeed + redraw);
  }
  return drawn;
}
