#pragma once

#include <string>

// An open file descriptor, closed when its owner goes away.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  void close();

 private:
  int descriptor_ = -1;
};

// Reads what is available now, waiting for at least one byte; an empty result
// is end of file. Raises std::system_error when the read fails.
std::string readAvailable(const FileDescriptor& stream);

// Reads until end of file.
std::string readToEnd(const FileDescriptor& stream);

// Writes every byte, going on after partial writes. Returns false when the
// descriptor refuses them (a reader that went away, for instance).
bool writeAll(int descriptor, const std::string& bytes);
