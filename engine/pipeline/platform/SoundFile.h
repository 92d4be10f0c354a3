#pragma once

#include <cstddef>
#include <string>

struct sf_private_tag;

namespace SoundFile {

enum class SampleFormat { float32, pcm24 };

// A WAV file being written. The file is created (or truncated) by the
// constructor and its header completed by close(). Every failure is a
// std::system_error: the errno of the system call that failed (ENOSPC when the
// disk is full), or EIO with the audio library's message.
class WavWriter {
 public:
  WavWriter(const std::string& path, int channels, int sampleRate, SampleFormat format);
  ~WavWriter();  // closes without reporting; call close() to learn of failures
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends `frames` interleaved frames of `channels` floats each.
  void write(const float* interleaved, std::size_t frames);

  // Completes the header and closes the file.
  void close();

  // The state the file callbacks share with the writer; public for them only.
  struct Io {
    int fd = -1;
    int lastErrno = 0;  // errno of the last failed system call
  };

 private:
  [[noreturn]] void fail(const std::string& what);

  std::string path_;
  Io io_;
  sf_private_tag* file_ = nullptr;
};

}  // namespace SoundFile
