#include "engine/pipeline/platform/SoundFile.h"

// libsndfile on a descriptor of ours through its virtual I/O, which builds
// alike on Linux and macOS.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// libsndfile reaches the file through these callbacks rather than its own
// file layer, so that the errno of a failed write (ENOSPC above all) survives
// until the writer raises it; libsndfile itself keeps only a message.
namespace {

using Io = SoundFile::WavWriter::Io;

Io& ioOf(void* user) { return *static_cast<Io*>(user); }

sf_count_t fileLength(void* user) {
  struct stat facts {};
  if (fstat(ioOf(user).fd, &facts) != 0) {
    ioOf(user).lastErrno = errno;
    return -1;
  }
  return facts.st_size;
}

sf_count_t seekTo(sf_count_t offset, int whence, void* user) {
  off_t position = lseek(ioOf(user).fd, offset, whence);
  if (position < 0) ioOf(user).lastErrno = errno;
  return position;
}

sf_count_t readInto(void* buffer, sf_count_t count, void* user) {
  ssize_t got = ::read(ioOf(user).fd, buffer, static_cast<size_t>(count));
  if (got < 0) {
    ioOf(user).lastErrno = errno;
    return 0;
  }
  return got;
}

sf_count_t writeFrom(const void* buffer, sf_count_t count, void* user) {
  const char* bytes = static_cast<const char*>(buffer);
  sf_count_t written = 0;
  while (written < count) {
    ssize_t put = ::write(ioOf(user).fd, bytes + written, static_cast<size_t>(count - written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ioOf(user).lastErrno = put < 0 ? errno : EIO;
      break;
    }
    written += put;
  }
  return written;
}

sf_count_t position(void* user) { return seekTo(0, SEEK_CUR, user); }

SF_VIRTUAL_IO fileCallbacks{fileLength, seekTo, readInto, writeFrom, position};

int formatCode(SoundFile::SampleFormat format) {
  return SF_FORMAT_WAV |
         (format == SoundFile::SampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
}

}  // namespace

namespace SoundFile {

WavWriter::WavWriter(const std::string& path, int channels, int sampleRate, SampleFormat format)
    : path_(path) {
  io_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (io_.fd < 0) throw std::system_error(errno, std::generic_category(), path);
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = formatCode(format);
  file_ = sf_open_virtual(&fileCallbacks, SFM_WRITE, &info, &io_);
  if (file_ == nullptr) fail(sf_strerror(nullptr));
  // A float file would otherwise get a PEAK chunk, which costs a pass over
  // every sample and tells our readers nothing.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (io_.fd >= 0) ::close(io_.fd);
}

void WavWriter::write(const float* interleaved, std::size_t frames) {
  auto count = static_cast<sf_count_t>(frames);
  if (sf_writef_float(file_, interleaved, count) != count || io_.lastErrno != 0) {
    fail(sf_strerror(file_));
  }
}

void WavWriter::close() {
  // The header is rewritten with the final sizes here; libsndfile may not
  // report a failed write of it, the callbacks do.
  int status = sf_close(file_);
  file_ = nullptr;
  if (status != 0 || io_.lastErrno != 0) fail(sf_error_number(status));
  int fd = io_.fd;
  io_.fd = -1;
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), path_);
}

void WavWriter::fail(const std::string& what) {
  if (io_.lastErrno != 0) throw std::system_error(io_.lastErrno, std::generic_category(), path_);
  throw std::system_error(EIO, std::generic_category(), path_ + ": " + what);
}

}  // namespace SoundFile
