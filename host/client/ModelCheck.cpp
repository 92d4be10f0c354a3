/*
 * Checks a .safetensors file by its layout: eight bytes of header length, the JSON header, then
 * the tensors' bytes. requireReadableModel goes from the cheapest test to the dearest, and each
 * step relies on the one before: the length is bounded before memory is taken for it, and the
 * header is parsed before its offsets are compared with the file's size. Tensor data itself is not
 * read.
 */
#include "host/client/ModelCheck.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "host/client/HostOptions.h"

namespace {

// A header this long is no weights file's: the JSON of a network with many
// thousands of tensors fits in a few megabytes.
constexpr std::uint64_t longestHeader = 100u << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw SetupError("the model file " + path + " cannot be used: " + why);
}

std::uint64_t headerLength(std::ifstream& file) {
  unsigned char bytes[8] = {};
  file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (file.gcount() != sizeof bytes) return 0;
  std::uint64_t length = 0;
  // The length is stored little-endian, so the last byte is the highest: 10 01 followed by zeros,
  // in hex, gives 0x110, or 272.
  for (int i = 7; i >= 0; --i) length = (length << 8) | bytes[i];
  return length;
}

// The end of the last tensor's bytes, as the header places them.
std::uint64_t dataEnd(const nlohmann::json& header) {
  std::uint64_t end = 0;
  for (const auto& [name, tensor] : header.items()) {
    // This entry holds free-form notes, not a tensor, and has no offsets.
    if (name == "__metadata__") continue;
    const nlohmann::json& offsets = tensor.at("data_offsets");
    // The largest end is taken because the header's order need not be that of the data. at() and
    // get() throw on a missing or mistyped entry, which the caller reports as a corrupt header.
    end = std::max(end, offsets.at(1).get<std::uint64_t>());
  }
  return end;
}

}  // namespace

void requireReadableModel(const std::string& path) {
  if (std::filesystem::path(path).extension() != ".safetensors") {
    refuse(path, "it is not a .safetensors weights file");
  }
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  std::ifstream file(path, std::ios::binary);
  if (error || !file) refuse(path, "it cannot be read");
  const std::uint64_t length = headerLength(file);
  // The order matters: a file under 8 bytes gives length 0 and stops at the first test, so size -
  // 8 cannot wrap around. Two bytes is the shortest JSON object, "{}".
  if (length < 2 || length > longestHeader || length > size - 8) {
    refuse(path, "it is not a weights file (its header is missing or cut short)");
  }
  std::string text(length, '\0');
  file.read(text.data(), static_cast<std::streamsize>(length));
  // Without exceptions, bad JSON yields a discarded value, which is not an object.
  const nlohmann::json header = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) refuse(path, "its header is corrupt");
  std::uint64_t end = 0;
  try {
    end = dataEnd(header);
  } catch (const nlohmann::json::exception&) {
    refuse(path, "its header is corrupt");
  }
  // Offsets count from the end of the header: with a header of 100 bytes and an end of 4000, the
  // file needs 4108.
  if (end > size - 8 - length) {
    refuse(path, "it is cut short (" + std::to_string(size) + " bytes of " + std::to_string(8 + length + end) + ")");
  }
}
