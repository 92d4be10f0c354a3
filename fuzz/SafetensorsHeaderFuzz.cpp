// The JSON header of a weights file: the input is the header text, put into a
// file with its true length and a few data bytes behind it, so that every
// input reaches the header's entries rather than failing at the length field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/SafetensorsLoad.h"

namespace {

constexpr std::size_t kDataBytes = 256;

std::string fileWithHeader(const std::string& header) {
  std::string file;
  for (int i = 0; i < 8; ++i) file += static_cast<char>((std::uint64_t{header.size()} >> (8 * i)) & 0xff);
  file += header;
  for (std::size_t i = 0; i < kDataBytes; ++i) file += static_cast<char>(i);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  loadWeightsFile(fileWithHeader(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
