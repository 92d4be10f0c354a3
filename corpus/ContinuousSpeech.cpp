/*
 * Builds a stretch of speech by appending trimmed clips and short pauses until enough samples are
 * gathered, then brings it to exactly the wanted length. Random numbers are drawn for the opening
 * position and for each pause, so changing the order of the draws changes the result for a given
 * seed.
 */
#include "corpus/ContinuousSpeech.h"

#include <algorithm>
#include <cmath>

#include "corpus/AudioClip.h"

namespace {

constexpr double pauseMinSeconds = 0.1, pauseMaxSeconds = 0.3;
constexpr int filesMax = 64;
// Below this share of its peak a file's first and last samples are silence.
constexpr float silentEndShare = 0.01f;

std::vector<float> withoutSilentEnds(const std::vector<float>& clip) {
  float peak = 0;
  for (float sample : clip) peak = std::max(peak, std::abs(sample));
  // The comparison is strict, so a clip of zeros, whose peak is 0, has no loud sample and comes
  // back empty.
  const auto loud = [&](float sample) { return std::abs(sample) > peak * silentEndShare; };
  const auto first = std::find_if(clip.begin(), clip.end(), loud);
  if (first == clip.end()) return {};
  const auto last = std::find_if(clip.rbegin(), clip.rend(), loud).base();
  return std::vector<float>(first, last);
}

}  // namespace

std::vector<float> continuousSpeech(const std::function<const CorpusEntry&()>& nextFile, int64_t samples,
                                    Random& random, std::string* firstPath) {
  const auto wanted = static_cast<std::size_t>(std::max<int64_t>(samples, 0));
  std::vector<float> speech;
  // Files that yield nothing count too, so a run of silent files cannot loop forever.
  for (int files = 0; files < filesMax && speech.size() < wanted; ++files) {
    const CorpusEntry& entry = nextFile();
    if (firstPath != nullptr && firstPath->empty()) *firstPath = entry.path;
    const int64_t length = std::llround(entry.seconds * corpusSampleRate);
    // A silent file leaves speech empty, so the next one gets a random start as well.
    const int64_t start = speech.empty() ? static_cast<int64_t>(random.below(static_cast<uint64_t>(length) + 1)) : 0;
    const int64_t left = static_cast<int64_t>(wanted - speech.size());
    const std::vector<float> spoken = withoutSilentEnds(readClip(entry.path, start, std::min(length - start, left)));
    if (spoken.empty()) continue;
    speech.insert(speech.end(), spoken.begin(), spoken.end());
    const auto pause = std::llround(random.uniform(pauseMinSeconds, pauseMaxSeconds) * corpusSampleRate);
    speech.resize(speech.size() + static_cast<std::size_t>(pause), 0.0f);
  }
  // Only a pause can overshoot, since clips are read no longer than the space left.
  speech.resize(wanted, 0.0f);
  return speech;
}
