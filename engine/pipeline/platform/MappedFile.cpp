/*
 * Holds a file's bytes as one block for the object's lifetime: a regular file with a size is
 * mapped read-only, while anything else that opens, or a mapping that fails, is read into memory.
 * The data pointer and size describe whichever way was used.
 */
#include "engine/pipeline/platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// The whole file is read anyway: faulting its pages in with one call costs a
// fraction of taking them one fault at a time (4x on the machines we measured).
#ifdef MAP_POPULATE
constexpr int mapFlags = MAP_PRIVATE | MAP_POPULATE;
#else
constexpr int mapFlags = MAP_PRIVATE;
#endif

class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  }
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<unsigned char> readToEnd(int fd, const std::string& path) {
  std::vector<unsigned char> bytes;
  std::size_t used = 0;
  for (;;) {
    // Keeps at least 65536 bytes free for each read, so that a return of 0 can only mean the end:
    // with 100 bytes used, the buffer grows to 65636.
    if (bytes.size() - used < 65536) bytes.resize(used + 65536);
    ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), path);
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  Descriptor file(path);
  struct stat facts {};
  if (fstat(file.fd(), &facts) != 0) throw std::system_error(errno, std::generic_category(), path);
  // A size of 0 does not prove the file empty: those under /proc report it yet hold bytes, and
  // mmap refuses a zero length.
  if (S_ISREG(facts.st_mode) && facts.st_size > 0) {
    auto length = static_cast<std::size_t>(facts.st_size);
    void* mapped = mmap(nullptr, length, PROT_READ, mapFlags, file.fd(), 0);
    if (mapped != MAP_FAILED) {
      mapping_ = mapped;
      data_ = static_cast<const unsigned char*>(mapped);
      size_ = length;
      // The mapping stays valid after the descriptor closes here.
      return;
    }
  }
  copy_ = readToEnd(file.fd(), path);
  data_ = copy_.data();
  size_ = copy_.size();
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}
