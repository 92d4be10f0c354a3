/*
 * Reads spans of mono corpus files through libsndfile and writes float WAVs. Both clip readers go
 * through readClipBy, which opens and checks the file, then fills a zeroed buffer with whatever
 * part of the span the file covers. They differ only in how they reach the span's first frame, by
 * seeking or by decoding up to it, and a failed seek falls back to decoding.
 */
#include "corpus/AudioClip.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFilePtr = std::unique_ptr<SNDFILE, CloseSoundFile>;

SoundFilePtr openCorpusFile(const std::string& path, SF_INFO& info) {
  // libsndfile expects a zeroed format when it opens a file for reading, and fills the struct in
  // itself.
  info = SF_INFO{};
  SoundFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
  // A failed open leaves no handle to ask, so the null argument fetches the library's last open
  // error.
  if (!file) throw std::runtime_error("cannot read audio file " + path + ": " + sf_strerror(nullptr));
  if (info.channels != 1 || info.samplerate != corpusSampleRate)
    throw std::runtime_error("audio file " + path + " has " + std::to_string(info.channels) + " channels at " +
                             std::to_string(info.samplerate) + " Hz; the corpus holds mono " +
                             std::to_string(corpusSampleRate) + " Hz files");
  return file;
}

}  // namespace

namespace {

enum class Reach { seek, decode };

// Frames the file's position on by decoding them, as a seek would.
void decodePast(SNDFILE* file, const std::string& path, int64_t frames) {
  // Mono files have one float per frame, so this holds 4096 frames: skipping 10000 takes reads of
  // 4096, 4096 and 1808.
  std::vector<float> discarded(4096);
  for (int64_t done = 0; done < frames;) {
    const int64_t wanted = std::min<int64_t>(frames - done, static_cast<int64_t>(discarded.size()));
    const sf_count_t got = sf_readf_float(file, discarded.data(), wanted);
    if (got != wanted)
      throw std::runtime_error("audio file " + path + " ended early: read " + std::to_string(done + got) + " of the " +
                               std::to_string(frames) + " frames before a clip");
    done += got;
  }
}

std::vector<float> readClipBy(Reach reach, const std::string& path, int64_t start, int64_t count) {
  SF_INFO info;
  SoundFilePtr file = openCorpusFile(path, info);
  std::vector<float> clip(static_cast<std::size_t>(std::max<int64_t>(count, 0)), 0.0f);
  // The span is cut to the frames the file has. For start -100 and count 300 on a 150-frame file,
  // first is 0 and last is 150: the frames land at clip index 100, with 100 zeros before them and
  // 50 after.
  const int64_t first = std::max<int64_t>(start, 0);
  const int64_t last = std::min<int64_t>(start + count, info.frames);
  if (first >= last) return clip;
  // The retry after a failed seek opens the file anew, so decoding starts at frame 0 whatever
  // position the seek left; it recurses once at most, as this route never seeks.
  if (reach == Reach::decode) decodePast(file.get(), path, first);
  // libsndfile's FLAC seek fails at some offsets of valid files ("Internal
  // psf_fseek() failed"); decoding from the start reaches them all.
  else if (sf_seek(file.get(), first, SEEK_SET) < 0) return readClipBy(Reach::decode, path, start, count);
  const int64_t wanted = last - first;
  const sf_count_t got = sf_readf_float(file.get(), clip.data() + (first - start), wanted);
  if (got != wanted)
    throw std::runtime_error("audio file " + path + " ended early: read " + std::to_string(got) + " of " +
                             std::to_string(wanted) + " frames at " + std::to_string(first));
  return clip;
}

}  // namespace

std::vector<float> readClip(const std::string& path, int64_t start, int64_t count) {
  return readClipBy(Reach::seek, path, start, count);
}

std::vector<float> readClipFromStart(const std::string& path, int64_t start, int64_t count) {
  return readClipBy(Reach::decode, path, start, count);
}

int64_t clipLength(const std::string& path) {
  SF_INFO info;
  openCorpusFile(path, info);
  return info.frames;
}

void writeFloatWav(const std::vector<float>& samples, const std::string& path) {
  SF_INFO format{};
  format.samplerate = corpusSampleRate;
  format.channels = 1;
  format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &format);
  if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  const auto written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  // The message has to be copied before sf_close, which frees the handle.
  const std::string problem = sf_strerror(file);
  if (sf_close(file) != 0 || written != static_cast<sf_count_t>(samples.size())) {
    throw std::runtime_error("cannot write " + path + ": " + problem);
  }
}
