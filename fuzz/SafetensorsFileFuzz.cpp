// A weights file of any bytes: the header length, the JSON header and the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/SafetensorsLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  loadWeightsFile(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
