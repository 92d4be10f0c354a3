/*
 * Owns a descriptor, with -1 standing for none, and moves bytes through descriptors. Ownership
 * passes by move, and reads and writes interrupted by a signal are tried again.
 */
#include "platform/FileDescriptor.h"

// Descriptors through POSIX read, write and close, as on macOS.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

FileDescriptor::~FileDescriptor() { close(); }

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, moving an object onto itself would close its descriptor and leave it with
  // none.
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

void FileDescriptor::close() {
  // The field becomes -1 as its old value is handed over, so a second close() does nothing.
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

std::string readAvailable(const FileDescriptor& stream) {
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(stream.get(), buffer, sizeof buffer);
    // Returns after one successful read, with whatever had arrived; empty text means end of file.
    if (count >= 0) return std::string(buffer, static_cast<size_t>(count));
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read from a child");
  }
}

std::string readToEnd(const FileDescriptor& stream) {
  std::string bytes;
  for (std::string chunk = readAvailable(stream); !chunk.empty(); chunk = readAvailable(stream)) {
    bytes += chunk;
  }
  return bytes;
}

bool writeAll(int descriptor, const std::string& bytes) {
  size_t written = 0;
  // A write may take only part of the bytes, so each turn continues after those already written.
  // Empty input succeeds without a write.
  while (written < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}
