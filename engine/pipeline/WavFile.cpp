#include "engine/pipeline/WavFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/platform/SoundFile.h"
#include "engine/front/EngineError.h"
#include "engine/pipeline/platform/MappedFile.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are copied straight from the little-endian file");

namespace {

constexpr int workSampleRate = 48000;
constexpr std::size_t samplesPerBlock = 65536;

constexpr std::uint16_t formatIeeeFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

// Offsets inside a "fmt " body; the fields are read there whatever size the
// chunk declares.
constexpr std::size_t fmtTagOffset = 0;
constexpr std::size_t fmtChannelsOffset = 2;
constexpr std::size_t fmtBitsOffset = 14;
constexpr std::size_t fmtFieldsEnd = 16;

std::uint16_t u16At(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32At(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool idAt(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

[[noreturn]] void badForm(const std::string& what, const std::string& path) {
  throw EngineError("extract_failed", what + path);
}

// The verdict of one "fmt " chunk whose fields lie inside the file.
bool isMonoFloat(const unsigned char* fields) {
  std::uint16_t tag = u16At(fields + fmtTagOffset);
  return (tag == formatIeeeFloat || tag == formatExtensible) &&
         u16At(fields + fmtChannelsOffset) == 1 && u16At(fields + fmtBitsOffset) == 32;
}

struct DataChunk {
  std::uint64_t start;
  std::uint64_t declaredSize;
};

// Walks the chunks after the RIFF/WAVE header up to "data".
DataChunk findMonoFloatData(const unsigned char* bytes, std::size_t size, const std::string& path) {
  bool monoFloat = false;
  std::uint64_t p = 12;
  for (;;) {
    if (p + 8 > size) badForm("no audio data: ", path);
    const unsigned char* header = bytes + p;
    std::uint32_t chunkSize = u32At(header + 4);
    if (idAt(header, "fmt ")) {
      // Fields that would lie past the end of the file are never read: such
      // a format is not one of mono float.
      if (p + 8 + fmtFieldsEnd > size) badForm("not mono float: ", path);
      monoFloat = isMonoFloat(header + 8);
    }
    if (idAt(header, "data")) {
      if (!monoFloat) badForm("not mono float: ", path);
      return {p + 8, chunkSize};
    }
    p += 8 + static_cast<std::uint64_t>(chunkSize) + (chunkSize & 1u);
  }
}

}  // namespace

std::vector<float> readMonoWav(const std::string& path) {
  MappedFile file(path);
  return monoWavSamples(file.data(), file.size(), path);
}

std::vector<float> monoWavSamples(const unsigned char* bytes, std::size_t size, const std::string& path) {
  if (size < 12 || !idAt(bytes, "RIFF") || !idAt(bytes + 8, "WAVE")) badForm("not a WAV: ", path);
  DataChunk data = findMonoFloatData(bytes, size, path);
  // A size larger than the file (a writer that never came back to fill it in)
  // is read as far as the file goes.
  std::uint64_t byteCount = std::min<std::uint64_t>(size - data.start, data.declaredSize);
  std::vector<float> samples(static_cast<std::size_t>(byteCount / 4));
  if (!samples.empty()) std::memcpy(samples.data(), bytes + data.start, samples.size() * sizeof(float));
  return samples;
}

void writeMonoWav(const std::vector<float>& samples, const std::string& path) {
  // Unlinked first: the new samples go to a new file, so another name linked
  // to the old one (or a read-only old file) is left alone, not rewritten.
  ::unlink(path.c_str());
  SoundFile::WavWriter file(path, 1, workSampleRate, SoundFile::SampleFormat::float32);
  for (std::size_t offset = 0; offset < samples.size(); offset += samplesPerBlock) {
    file.write(samples.data() + offset, std::min(samples.size() - offset, samplesPerBlock));
  }
  file.close();
}
