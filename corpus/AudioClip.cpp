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
  info = SF_INFO{};
  SoundFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) throw std::runtime_error("cannot read audio file " + path + ": " + sf_strerror(nullptr));
  if (info.channels != 1 || info.samplerate != corpusSampleRate)
    throw std::runtime_error("audio file " + path + " has " + std::to_string(info.channels) + " channels at " +
                             std::to_string(info.samplerate) + " Hz; the corpus holds mono " +
                             std::to_string(corpusSampleRate) + " Hz files");
  return file;
}

}  // namespace

std::vector<float> readClip(const std::string& path, int64_t start, int64_t count) {
  SF_INFO info;
  SoundFilePtr file = openCorpusFile(path, info);
  std::vector<float> clip(static_cast<std::size_t>(std::max<int64_t>(count, 0)), 0.0f);
  const int64_t first = std::max<int64_t>(start, 0);
  const int64_t last = std::min<int64_t>(start + count, info.frames);
  if (first >= last) return clip;
  if (sf_seek(file.get(), first, SEEK_SET) < 0)
    throw std::runtime_error("cannot seek in audio file " + path + ": " + sf_strerror(file.get()));
  const int64_t wanted = last - first;
  const sf_count_t got = sf_readf_float(file.get(), clip.data() + (first - start), wanted);
  if (got != wanted)
    throw std::runtime_error("audio file " + path + " ended early: read " + std::to_string(got) + " of " +
                             std::to_string(wanted) + " frames at " + std::to_string(first));
  return clip;
}

int64_t clipLength(const std::string& path) {
  SF_INFO info;
  openCorpusFile(path, info);
  return info.frames;
}
