#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A whole file's bytes, read-only: a memory map where the system offers one,
// else (an empty file, a pipe) the bytes read in one go. Failures to open, map
// or read raise std::system_error with errno.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  std::vector<unsigned char> copy_;
};
