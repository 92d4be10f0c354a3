#include "engine/pipeline/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

#include "engine/protocol/ErrorCodes.h"
#include "core/chunks/SampleRate.h"
#include "engine/pipeline/platform/SoundFile.h"
#include "engine/protocol/EngineError.h"
#include "engine/tool/PendingOutput.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are copied straight from the little-endian file");

namespace {

constexpr int workSampleRate = kSampleRate;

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
  throw EngineError(errorCode::extractFailed, what + path);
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

// Walks the chunks after the RIFF/WAVE header up to "data". `bytesAt(p, n)`
// gives the n bytes at offset p, which the walk has checked lie in the file.
template <typename BytesAt>
DataChunk findMonoFloatData(const BytesAt& bytesAt, std::uint64_t size, const std::string& path) {
  bool monoFloat = false;
  std::uint64_t p = 12;
  for (;;) {
    if (p + 8 > size) badForm("no audio data: ", path);
    const unsigned char* header = bytesAt(p, 8);
    std::uint32_t chunkSize = u32At(header + 4);
    const bool isFmt = idAt(header, "fmt ");
    const bool isData = idAt(header, "data");
    if (isFmt) {
      // Fields that would lie past the end of the file are never read: such
      // a format is not one of mono float.
      if (p + 8 + fmtFieldsEnd > size) badForm("not mono float: ", path);
      monoFloat = isMonoFloat(bytesAt(p + 8, fmtFieldsEnd));
    }
    if (isData) {
      if (!monoFloat) badForm("not mono float: ", path);
      return {p + 8, chunkSize};
    }
    p += 8 + static_cast<std::uint64_t>(chunkSize) + (chunkSize & 1u);
  }
}

// Checks the form of a file of `size` bytes and finds its samples: the data
// chunk's start and how many whole samples the file holds of it (a size
// larger than the file, from a writer that never came back to fill it in, is
// read as far as the file goes).
template <typename BytesAt>
std::pair<std::uint64_t, std::size_t> locateSamples(const BytesAt& bytesAt, std::uint64_t size,
                                                    const std::string& path) {
  if (size < 12) badForm("not a WAV: ", path);
  const unsigned char* riff = bytesAt(0, 12);
  if (!idAt(riff, "RIFF") || !idAt(riff + 8, "WAVE")) badForm("not a WAV: ", path);
  DataChunk data = findMonoFloatData(bytesAt, size, path);
  std::uint64_t byteCount = std::min<std::uint64_t>(size - data.start, data.declaredSize);
  return {data.start, static_cast<std::size_t>(byteCount / 4)};
}

[[noreturn]] void systemFailure(int error, const std::string& path) {
  throw std::system_error(error, std::generic_category(), path);
}

// Every byte asked for, or the reason why not (EIO for a file that shrank).
void readExactly(int fd, std::uint64_t offset, std::size_t count, void* out, const std::string& path) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (count > 0) {
    ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemFailure(errno, path);
    if (got == 0) systemFailure(EIO, path + ": the file ended early");
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
}

constexpr const char* temporaryExtension = ".part";

}  // namespace

MonoWavReader::MonoWavReader(const std::string& path)
    : path_(path), file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!file_.isOpen()) systemFailure(errno, path);
  struct stat facts {};
  if (fstat(file_.get(), &facts) != 0) systemFailure(errno, path);
  unsigned char header[fmtFieldsEnd];
  const auto bytesAt = [this, &header](std::uint64_t offset, std::size_t count) {
    readExactly(file_.get(), offset, count, header, path_);
    return static_cast<const unsigned char*>(header);
  };
  std::tie(dataStart_, sampleCount_) =
      locateSamples(bytesAt, static_cast<std::uint64_t>(std::max<off_t>(facts.st_size, 0)), path);
}

void MonoWavReader::read(std::size_t first, std::size_t count, float* out) const {
  readExactly(file_.get(), dataStart_ + 4 * static_cast<std::uint64_t>(first), count * sizeof(float), out, path_);
}

Media::TrackBlocks MonoWavReader::blocks() const {
  return {sampleCount_, [this](std::size_t first, std::size_t count, float* out) { read(first, count, out); }};
}

MonoWavWriter::Pending::Pending(const std::string& path) { pendingOutput.hold(path); }

MonoWavWriter::Pending::~Pending() { pendingOutput.release(); }

MonoWavWriter::MonoWavWriter(const std::string& path)
    : path_(path),
      temporary_(path + temporaryExtension),
      pending_(temporary_),
      file_(std::make_unique<SoundFile::WavWriter>(temporary_, 1, workSampleRate,
                                                   SoundFile::SampleFormat::float32)) {}

MonoWavWriter::~MonoWavWriter() {
  if (finished_) return;
  // Removed before the slot lets go of it, so that a signal in between finds
  // it gone rather than left behind.
  file_.reset();
  ::unlink(temporary_.c_str());
}

void MonoWavWriter::write(const float* samples, std::size_t count) {
  for (std::size_t offset = 0; offset < count; offset += workFileBlockSamples) {
    file_->write(samples + offset, std::min(count - offset, workFileBlockSamples));
  }
}

void MonoWavWriter::finish() {
  file_->close();
  // A new file under the old name: another name linked to the old file (or a
  // read-only old file) is left alone, not rewritten.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) systemFailure(errno, path_);
  finished_ = true;
}

std::vector<float> readMonoWav(const std::string& path) {
  const MonoWavReader reader(path);
  std::vector<float> samples(reader.sampleCount());
  reader.read(0, samples.size(), samples.data());
  return samples;
}

std::vector<float> monoWavSamples(const unsigned char* bytes, std::size_t size, const std::string& path) {
  const auto bytesAt = [bytes](std::uint64_t offset, std::size_t) { return bytes + offset; };
  const auto [start, count] = locateSamples(bytesAt, size, path);
  std::vector<float> samples(count);
  if (!samples.empty()) std::memcpy(samples.data(), bytes + start, samples.size() * sizeof(float));
  return samples;
}

void writeMonoWav(const std::vector<float>& samples, const std::string& path) {
  MonoWavWriter file(path);
  file.write(samples.data(), samples.size());
  file.finish();
}
