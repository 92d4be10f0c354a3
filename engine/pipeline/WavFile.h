#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/pipeline/Media.h"
#include "platform/FileDescriptor.h"

namespace SoundFile {
class WavWriter;
}

// The work files' form: mono WAV of 32-bit IEEE float samples, 48000 Hz.
// A recording of hours is never held whole: the files are read and written
// a block at a time.

// A work file open for reading. Its form is checked on opening: a file of
// another form raises EngineError("extract_failed", "not a WAV: " /
// "no audio data: " / "not mono float: " + path); a file that cannot be read
// raises std::system_error.
class MonoWavReader {
 public:
  explicit MonoWavReader(const std::string& path);

  std::size_t sampleCount() const { return sampleCount_; }

  // Samples [first, first + count), which must lie inside the file.
  void read(std::size_t first, std::size_t count, float* out) const;

  // The samples as blocks; the reader must outlive the result.
  Media::TrackBlocks blocks() const;

 private:
  std::string path_;
  FileDescriptor file_;
  std::uint64_t dataStart_ = 0;
  std::size_t sampleCount_ = 0;
};

// The most samples handed to the file layer, or read for a step, at a time.
inline constexpr std::size_t workFileBlockSamples = 65536;

// A work file written as its samples come, under a temporary name beside it
// ("<path>.part"): the file appears under its own name, replacing the one
// there, only when finish() succeeds. A writer that is not finished (a
// failure on the way) removes its temporary file, and so does the
// termination handler: a failure or SIGTERM leaves either the whole new file
// or what was there before, never a part of one. Platform errors as
// std::system_error (ENOSPC when the disk is full).
class MonoWavWriter {
 public:
  explicit MonoWavWriter(const std::string& path);
  ~MonoWavWriter();
  MonoWavWriter(const MonoWavWriter&) = delete;
  MonoWavWriter& operator=(const MonoWavWriter&) = delete;

  void write(const float* samples, std::size_t count);
  void finish();

 private:
  // The temporary file in the termination handler's reach, from before it
  // exists until the writer is gone, however its construction ends.
  struct Pending {
    explicit Pending(const std::string& path);
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
  };

  std::string path_;
  std::string temporary_;
  Pending pending_;
  std::unique_ptr<SoundFile::WavWriter> file_;
  bool finished_ = false;
};

// The whole work file in memory.
std::vector<float> readMonoWav(const std::string& path);

// The same on the bytes of a whole file already in memory; `path` names the
// file in the errors.
std::vector<float> monoWavSamples(const unsigned char* bytes, std::size_t size, const std::string& path);

// Replaces the file at `path` with the samples, as MonoWavWriter does.
void writeMonoWav(const std::vector<float>& samples, const std::string& path);
