/*
 * Turns a weights file into a map of named tensors and back. Reading goes through Reader, which
 * takes the header length, then the JSON, then builds and checks an entry for each tensor, and
 * only after that allocates tensors and copies their bytes. The checks lean on each other's order:
 * each subtraction of sizes relies on an earlier comparison that keeps it from wrapping below
 * zero. Writing lays the tensors end to end in the map's order, describes them in the header, and
 * then writes length, header and data. Faults found by the checks here are thrown as
 * CoreError(caught) with the file's name.
 */
#include "core/network/Safetensors.h"

#include <ATen/ATen.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "core/chunks/CoreError.h"

// Tensor bytes are copied straight between the file and memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "safetensors data is little-endian");

namespace {

struct ElementType {
  const char* name;
  at::ScalarType scalarType;
  // Bytes per element, the factor byteCount starts from.
  std::uint64_t size;
};

// Every element type the file format names that the array library can hold.
constexpr std::array<ElementType, 10> elementTypes{{
    {"F64", at::kDouble, 8},
    {"F32", at::kFloat, 4},
    {"F16", at::kHalf, 2},
    {"BF16", at::kBFloat16, 2},
    {"I64", at::kLong, 8},
    {"I32", at::kInt, 4},
    {"I16", at::kShort, 2},
    {"I8", at::kChar, 1},
    {"U8", at::kByte, 1},
    {"BOOL", at::kBool, 1},
}};

// A header larger than this is not a weights file: the JSON would outgrow any
// real network's description by orders of magnitude.
constexpr std::uint64_t maxHeaderLength = 100u * 1024u * 1024u;
constexpr std::uint64_t lengthFieldSize = 8;

std::optional<ElementType> elementTypeNamed(const std::string& name) {
  for (const auto& type : elementTypes) {
    if (name == type.name) return type;
  }
  return std::nullopt;
}

// Gives nothing for a type outside the table, such as a complex one; writeSafetensors then refuses
// the tensor.
std::optional<ElementType> elementTypeOf(at::ScalarType scalarType) {
  for (const auto& type : elementTypes) {
    if (scalarType == type.scalarType) return type;
  }
  return std::nullopt;
}

// One tensor as the header describes it, checked against the data size.
struct Entry {
  std::string name;
  ElementType type;
  std::vector<std::int64_t> shape;
  // First byte and one past the last, counted from the start of the data, not of the file. Both
  // stay 0 until rangeOf has checked them.
  std::uint64_t begin;
  std::uint64_t end;
};

[[noreturn]] void failRead(const std::string& name, const std::string& fault) {
  throw CoreError(CoreError::Kind::caught, "cannot read weights file " + name + ": " + fault);
}

// Reads the tensors of a weights file from a stream of `fileSize` bytes.
class Reader {
 public:
  // Keeps a reference to the stream, which must outlive the reader. Offsets are absolute stream
  // positions, so the stream must be seekable and the file must begin at its position 0.
  Reader(std::istream& file, std::uint64_t fileSize, std::string name)
      : file_(file), fileSize_(fileSize), name_(std::move(name)) {}

  TensorMap read() {
    const std::uint64_t headerLength = readHeaderLength();
    const nlohmann::json header = readHeader(headerLength);
    // Both members must be set before entriesOf runs, since rangeOf checks offsets against
    // dataSize_. The subtraction cannot wrap: readHeaderLength has ensured that the header ends
    // within the file.
    dataStart_ = lengthFieldSize + headerLength;
    dataSize_ = fileSize_ - dataStart_;
    TensorMap tensors;
    // entriesOf finishes before the first readTensor, so a bad entry anywhere stops the read
    // before any tensor is allocated. Names are keys of one JSON object and therefore distinct, so
    // emplace drops none.
    for (const auto& entry : entriesOf(header)) tensors.emplace(entry.name, readTensor(entry));
    return tensors;
  }

 private:
  [[noreturn]] void fail(const std::string& fault) const { failRead(name_, fault); }

  void readBytes(std::uint64_t offset, char* destination, std::uint64_t count, const char* what) {
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(destination, static_cast<std::streamsize>(count));
    // The count is compared as well as the stream state, so a stream holding fewer bytes than the
    // size given to the constructor ends in an error and not in partly filled memory.
    if (!file_ || static_cast<std::uint64_t>(file_.gcount()) != count) fail(std::string("short read of ") + what);
  }

  std::uint64_t readHeaderLength() {
    // Must come first: the later fileSize_ - lengthFieldSize is unsigned and would wrap for a
    // shorter file.
    if (fileSize_ < lengthFieldSize) fail("the file is shorter than the 8-byte header length");
    std::array<unsigned char, lengthFieldSize> bytes{};
    readBytes(0, reinterpret_cast<char*>(bytes.data()), lengthFieldSize, "the header length");
    std::uint64_t length = 0;
    // The lowest byte comes first: bytes 0x10, 0x01 and six zeros give 16 + (1 << 8) = 272.
    // Widening to 64 bits before the shift matters, as shifting an int by 32 or more is undefined.
    for (std::size_t i = 0; i < lengthFieldSize; ++i) length |= std::uint64_t{bytes[i]} << (8 * i);
    if (length > maxHeaderLength) fail("the header length " + std::to_string(length) + " is implausibly large");
    // Compares with what is left after the length field instead of adding to the length. Equality
    // passes: such a file has a header and no data bytes.
    if (length > fileSize_ - lengthFieldSize) {
      fail("the header length " + std::to_string(length) + " runs past the end of the file");
    }
    return length;
  }

  nlohmann::json readHeader(std::uint64_t length) {
    std::string text(length, '\0');
    readBytes(lengthFieldSize, text.data(), length, "the header");
    // With exceptions off, a syntax error gives a discarded value, so it is reported through fail
    // like the other faults. An empty header ends here too, since empty text is not JSON.
    auto header = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (header.is_discarded()) fail("the header is not valid JSON");
    if (!header.is_object()) fail("the header is not a JSON object");
    return header;
  }

  std::vector<Entry> entriesOf(const nlohmann::json& header) const {
    std::vector<Entry> entries;
    for (const auto& [name, description] : header.items()) {
      if (name == "__metadata__") continue;
      entries.push_back(entryOf(name, description));
    }
    return entries;
  }

  Entry entryOf(const std::string& name, const nlohmann::json& description) const {
    if (!description.is_object()) fail("the entry of tensor " + name + " is not a JSON object");
    // The type and shape must be in place before rangeOf, which computes the expected byte count
    // from them.
    Entry entry{name, typeOf(name, description), shapeOf(name, description), 0, 0};
    rangeOf(entry, description);
    return entry;
  }

  ElementType typeOf(const std::string& name, const nlohmann::json& description) const {
    const auto dtype = description.find("dtype");
    if (dtype == description.end() || !dtype->is_string()) fail("tensor " + name + " has no dtype");
    const auto type = elementTypeNamed(dtype->get<std::string>());
    if (!type) fail("tensor " + name + " has the unsupported dtype " + dtype->get<std::string>());
    return *type;
  }

  std::vector<std::int64_t> shapeOf(const std::string& name, const nlohmann::json& description) const {
    const auto shape = description.find("shape");
    if (shape == description.end() || !shape->is_array()) fail("tensor " + name + " has no shape");
    std::vector<std::int64_t> dims;
    for (const auto& dim : *shape) {
      // The parser stores a non-negative integer as unsigned, so -1 and 2.0 are both refused here.
      // The upper bound keeps the conversion to int64_t below from changing the value. An empty
      // array passes and describes a scalar.
      if (!dim.is_number_unsigned() ||
          dim.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail("the shape of tensor " + name + " must hold non-negative 64-bit integers");
      }
      dims.push_back(dim.get<std::int64_t>());
    }
    return dims;
  }

  // The byte range must lie inside the data and match the shape exactly.
  void rangeOf(Entry& entry, const nlohmann::json& description) const {
    const auto offsets = description.find("data_offsets");
    if (offsets == description.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
      fail("tensor " + entry.name + " needs data_offsets of two non-negative integers");
    }
    entry.begin = (*offsets)[0].get<std::uint64_t>();
    entry.end = (*offsets)[1].get<std::uint64_t>();
    // Checking begin against end first makes the later end - begin free of wrapping; with end
    // inside the data, begin is inside too.
    if (entry.begin > entry.end || entry.end > dataSize_) {
      fail("the data_offsets of tensor " + entry.name + " lie outside the " + std::to_string(dataSize_) +
           " data bytes");
    }
    const auto bytes = byteCount(entry);
    // An F32 tensor of shape [2, 3] needs 4 · 2 · 3 = 24 bytes, so offsets [8, 32] pass and [8,
    // 36] fail. readTensor relies on this equality to fill its allocation exactly.
    if (!bytes || *bytes != entry.end - entry.begin) {
      fail("the shape and dtype of tensor " + entry.name + " do not match its " +
           std::to_string(entry.end - entry.begin) + " data bytes");
    }
  }

  // The size the shape implies, or nothing when it overflows. The extents
  // other than zero must multiply within the array library's 64-bit sizes too,
  // even for an empty tensor.
  static std::optional<std::uint64_t> byteCount(const Entry& entry) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t bytes = entry.type.size;
    bool empty = false;
    for (const auto dim : entry.shape) {
      const auto extent = static_cast<std::uint64_t>(dim);
      // A zero extent is only noted, so the product goes on over the others. For F32 and [0, 2^62,
      // 4], bytes is still 4 at the second extent, limit / 2^62 is 1, and the shape is refused
      // although it holds no elements.
      if (extent == 0) {
        // Dividing the limit tests the product without computing it, so the multiplication below
        // cannot overflow.
        empty = true;
      } else if (bytes > limit / extent) {
        return std::nullopt;
      } else {
        bytes *= extent;
      }
    }
    return empty ? 0 : bytes;
  }

  at::Tensor readTensor(const Entry& entry) {
    // The memory starts uninitialized; the read below covers all of it, because rangeOf matched
    // the count to the shape and type.
    at::Tensor tensor = at::empty(entry.shape, at::TensorOptions().dtype(entry.type.scalarType));
    const std::uint64_t count = entry.end - entry.begin;
    // An empty tensor has nothing to read, and its data pointer may be null.
    if (count > 0) {
      readBytes(dataStart_ + entry.begin, static_cast<char*>(tensor.data_ptr()), count,
                ("the data of tensor " + entry.name).c_str());
    }
    return tensor;
  }

  std::istream& file_;
  std::uint64_t fileSize_;
  std::string name_;
  std::uint64_t dataStart_ = 0;
  std::uint64_t dataSize_ = 0;
};

void failWrite(const std::string& path, const std::string& fault) {
  throw CoreError(CoreError::Kind::caught, "cannot write weights file " + path + ": " + fault);
}

}  // namespace

TensorMap readSafetensors(const std::string& path) {
  std::error_code ignored;
  // On Linux a directory can be opened as a stream and fail only later, with a less clear message.
  // A failure of this check itself counts as "not a directory", so a missing path is reported by
  // the open below.
  if (std::filesystem::is_directory(path, ignored)) failRead(path, "it is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) failRead(path, "the file cannot be opened");
  file.seekg(0, std::ios::end);
  const auto size = file.tellg();
  // tellg answers -1 on failure, which would become a huge size once cast to unsigned.
  if (!file || size < 0) failRead(path, "the file size cannot be determined");
  return Reader(file, static_cast<std::uint64_t>(size), path).read();
}

TensorMap readSafetensors(std::istream& file, std::uint64_t size, const std::string& name) {
  return Reader(file, size, name).read();
}

// The types are checked and the header is built before the file is opened, so a tensor of an
// unsupported type leaves an existing file at the path untouched.
void writeSafetensors(const std::string& path, const TensorMap& tensors) {
  nlohmann::json header = nlohmann::json::object();
  std::vector<at::Tensor> data;
  std::uint64_t offset = 0;
  for (const auto& [name, tensor] : tensors) {
    const auto type = elementTypeOf(tensor.scalar_type());
    if (!type) failWrite(path, "tensor " + name + " has an element type the format cannot hold");
    // Brings the elements to the CPU in row-major order without gaps, so that nbytes() bytes from
    // data_ptr() are the whole tensor. Keeping the result in `data` holds that memory until it is
    // written.
    at::Tensor bytes = tensor.cpu().contiguous();
    const auto size = static_cast<std::uint64_t>(bytes.nbytes());
    // Offsets run on from tensor to tensor: float tensors of 6 and 2 elements get [0, 24] and [24,
    // 32]. The data loop below must write in this same order.
    header[name] = {{"dtype", type->name}, {"shape", tensor.sizes().vec()}, {"data_offsets", {offset, offset + size}}};
    offset += size;
    data.push_back(std::move(bytes));
  }
  // JSON allows trailing spaces, so the padding stays part of the header: 61 characters get 3
  // spaces, while 64 get none thanks to the outer remainder.
  std::string text = header.dump();
  // Readers may map the data and expect it aligned to 8 bytes.
  text.append((lengthFieldSize - text.size() % lengthFieldSize) % lengthFieldSize, ' ');

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) failWrite(path, "the file cannot be created");
  std::array<char, lengthFieldSize> length{};
  for (std::size_t i = 0; i < lengthFieldSize; ++i) {
    // Taken after the padding, so the stored length counts the spaces and the data begins right
    // behind them.
    length[i] = static_cast<char>((std::uint64_t{text.size()} >> (8 * i)) & 0xff);
  }
  file.write(length.data(), lengthFieldSize);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  for (const auto& bytes : data) {
    file.write(static_cast<const char*>(bytes.data_ptr()), static_cast<std::streamsize>(bytes.nbytes()));
  }
  // Closing flushes the buffer, so a full disk may show only now; the state is therefore tested
  // after the close. Errors of the earlier writes are still set in it.
  file.close();
  if (!file) failWrite(path, "the data could not be written");
}
