/*
 * Checks the weights file reader and writer against each other, then the reader alone against
 * files whose length, header or offsets lie. Good maps go out through writeSafetensors and come
 * back through readSafetensors. Bad files are put together as raw bytes by fileBytes and entry;
 * refusal writes and reads them and hands the error text to the parameterised test, which looks
 * for a phrase in it. The last test damages a real file at random and accepts either a map or a
 * CoreError.
 */
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "core/chunks/CoreError.h"
#include "core/network/Safetensors.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The 8-byte little-endian length, the header text, then the data bytes.
std::string fileBytes(const std::string& header, const std::string& data, std::uint64_t length) {
  std::string bytes;
  // Shifting by 8 * i puts the lowest byte first: 4096, which is 0x1000, comes out as 00 10 and
  // six more zero bytes. The length is a parameter of its own so that a case can state one that
  // differs from the header's size.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes + header + data;
}

std::string fileBytes(const std::string& header, const std::string& data) {
  return fileBytes(header, data, header.size());
}

// Reads the bytes as a weights file and returns the reader's complaint.
std::string refusal(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.file("w.safetensors");
  testsupport::writeFile(path, bytes);
  try {
    readSafetensors(path);
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::caught);
    EXPECT_NE(error.payload().find(path), std::string::npos) << error.payload();
    return error.payload();
  }
  // Reached when nothing was thrown. FAIL would return without a value, which a function returning
  // a string cannot do, so the failure is recorded and an empty complaint goes back.
  ADD_FAILURE() << "the file was accepted";
  return {};
}

TEST(SafetensorsTest, EveryElementTypeRoundTrips) {
  TempDir dir;
  TensorMap tensors;
  tensors["f64"] = at::randn({2, 3}, at::kDouble);
  tensors["f32"] = at::randn({4}, at::kFloat);
  tensors["f16"] = at::randn({3, 1, 2}, at::kFloat).to(at::kHalf);
  tensors["bf16"] = at::randn({5}, at::kFloat).to(at::kBFloat16);
  tensors["i64"] = at::arange(-3, 3, at::kLong);
  tensors["i32"] = at::arange(-3, 3, at::kInt);
  tensors["i16"] = at::arange(-3, 3, at::kShort);
  tensors["i8"] = at::arange(-3, 3, at::kChar);
  // The values 250 to 255 have the top bit set, so a mix-up with signed bytes would show.
  tensors["u8"] = at::arange(250, 256, at::kByte);
  tensors["bool"] = at::arange(0, 6, at::kInt).remainder(2).to(at::kBool);
  tensors["scalar"] = at::scalar_tensor(2.5, at::kFloat);
  tensors["empty"] = at::empty({0, 3}, at::kFloat);
  tensors["strided"] = at::randn({4, 6}, at::kFloat).t();  // written as its contiguous copy
  writeSafetensors(dir.file("w.safetensors"), tensors);

  const TensorMap read = readSafetensors(dir.file("w.safetensors"));
  ASSERT_EQ(read.size(), tensors.size());
  for (const auto& [name, tensor] : tensors) {
    const at::Tensor& back = read.at(name);
    EXPECT_EQ(back.scalar_type(), tensor.scalar_type()) << name;
    EXPECT_EQ(back.sizes(), tensor.sizes()) << name;
    EXPECT_TRUE(at::equal(back, tensor)) << name;
  }
}

TEST(SafetensorsTest, WrittenHeaderIsAlignedAndMetadataIsIgnored) {
  TempDir dir;
  writeSafetensors(dir.file("a.safetensors"), {{"x", at::ones({3}, at::kFloat)}});
  const std::string bytes = testsupport::readFile(dir.file("a.safetensors"));
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  EXPECT_EQ(length % 8, 0u);
  // Eight length bytes, the header, then three floats of four bytes each, 12 in all. Padding has
  // to be counted in the length, since the sum leaves no room for more.
  EXPECT_EQ(bytes.size(), 8 + length + 12);

  const std::string data(8, '\0');
  const std::string header =
      R"({"__metadata__":{"format":"pt"},"b":{"dtype":"I32","shape":[2],"data_offsets":[0,8]}})";
  testsupport::writeFile(dir.file("b.safetensors"), fileBytes(header, data));
  const TensorMap read = readSafetensors(dir.file("b.safetensors"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.at("b").sizes(), (at::IntArrayRef{2}));
}

TEST(SafetensorsTest, AnUnreadablePathIsAnErrorNamingTheFault) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder.safetensors"));
  const std::pair<const char*, const char*> cases[] = {{"absent.safetensors", "cannot be opened"},
                                                       {"folder.safetensors", "directory"}};
  for (const auto& [name, fault] : cases) {
    try {
      readSafetensors(dir.file(name));
      ADD_FAILURE() << "no error for " << name;
    } catch (const CoreError& error) {
      EXPECT_EQ(error.kind(), CoreError::Kind::caught);
      EXPECT_NE(error.payload().find(dir.file(name)), std::string::npos) << error.payload();
      EXPECT_NE(error.payload().find(fault), std::string::npos) << error.payload();
    }
  }
}

// One malformed file: its label, its full bytes and the phrase that shows it was refused for the
// intended reason and not for another fault.
struct LyingFile {
  const char* what;
  std::string bytes;
  const char* fault;  // a phrase the complaint must contain
};

std::string entry(const std::string& body) { return R"({"t":{)" + body + "}}"; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// it prints the label in place of the raw bytes.
void PrintTo(const LyingFile& c, std::ostream* out) { *out << c.what; }

class SafetensorsLyingTest : public ::testing::TestWithParam<LyingFile> {};

TEST_P(SafetensorsLyingTest, IsRefusedWithAnError) {
  const std::string complaint = refusal(GetParam().bytes);
  EXPECT_NE(complaint.find(GetParam().fault), std::string::npos) << complaint;
}

const std::string eightBytes(8, '\x01');
// Two floats of four bytes fill eightBytes exactly, so only the offsets added after the trailing
// comma can be at fault.
const std::string validShape = R"("dtype":"F32","shape":[2],)";

// The first file needs the explicit count of 3, as its zero bytes would end a C string. 4294967296
// is 2^32, so two such extents multiply to 2^64, which wraps to 0 in 64 bits. With a further
// extent of 0 and offsets [0,0] the sizes would seem to agree, and the file must still be refused.
// 18446744073709551615 is 2^64 - 1, which a signed 64-bit read would take for -1. The truncated
// F64 case agrees with itself, 2 * 8 = 16 bytes, but only 8 follow.
INSTANTIATE_TEST_SUITE_P(
    Headers, SafetensorsLyingTest,
    ::testing::Values(
        LyingFile{"shorter than the length", std::string("\x10\x00\x00", 3), "shorter than"},
        LyingFile{"length past the end", fileBytes("{}", "", 4096), "past the end"},
        LyingFile{"length of 2^63", fileBytes("{}", "", std::uint64_t{1} << 63), "implausibly large"},
        LyingFile{"not JSON", fileBytes("{\"t\":", eightBytes), "not valid JSON"},
        LyingFile{"not an object", fileBytes("[1,2]", eightBytes), "not a JSON object"},
        LyingFile{"entry not an object", fileBytes(R"({"t":3})", eightBytes), "not a JSON object"},
        LyingFile{"no dtype", fileBytes(entry(R"("shape":[2],"data_offsets":[0,8])"), eightBytes), "no dtype"},
        LyingFile{"unknown dtype", fileBytes(entry(R"("dtype":"U16","shape":[4],"data_offsets":[0,8])"), eightBytes),
                  "unsupported dtype U16"},
        LyingFile{"no shape", fileBytes(entry(R"("dtype":"F32","data_offsets":[0,8])"), eightBytes), "no shape"},
        LyingFile{"negative extent", fileBytes(entry(R"("dtype":"F32","shape":[-2],"data_offsets":[0,8])"), eightBytes),
                  "non-negative"},
        LyingFile{"fractional extent",
                  fileBytes(entry(R"("dtype":"F32","shape":[2.0],"data_offsets":[0,8])"), eightBytes), "non-negative"},
        LyingFile{"overflowing shape",
                  fileBytes(entry(R"("dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8])"),
                            eightBytes),
                  "do not match"},
        LyingFile{"huge extents of an empty tensor",
                  fileBytes(entry(R"("dtype":"F32","shape":[4294967296,4294967296,0],"data_offsets":[0,0])"),
                            eightBytes),
                  "do not match"},
        LyingFile{"extent beyond 64-bit sizes",
                  fileBytes(entry(R"("dtype":"U8","shape":[18446744073709551615],"data_offsets":[0,8])"), eightBytes),
                  "non-negative"},
        LyingFile{"offsets past the data", fileBytes(entry(validShape + R"("data_offsets":[8,16])"), eightBytes),
                  "outside"},
        LyingFile{"offsets reversed", fileBytes(entry(validShape + R"("data_offsets":[8,0])"), eightBytes), "outside"},
        LyingFile{"negative offset", fileBytes(entry(validShape + R"("data_offsets":[-8,0])"), eightBytes),
                  "data_offsets"},
        LyingFile{"three offsets", fileBytes(entry(validShape + R"("data_offsets":[0,4,8])"), eightBytes),
                  "data_offsets"},
        LyingFile{"shape disagrees with the range", fileBytes(entry(R"("dtype":"F32","shape":[3],"data_offsets":[0,8])"),
                                                              eightBytes),
                  "do not match"},
        LyingFile{"truncated data", fileBytes(entry(R"("dtype":"F64","shape":[2],"data_offsets":[0,16])"), eightBytes),
                  "outside"}),
    [](const ::testing::TestParamInfo<LyingFile>& param) {
      // Test names may hold only letters, digits and underscores, so "length of 2^63" becomes
      // length_of_2_63. Labels that differ just in punctuation would collide, and names must be
      // unique.
      std::string name = param.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Damage anywhere in a real file's header or length gives a tensor map or an
// error, never a crash or a read past the end (run under a sanitizer to see).
TEST(SafetensorsTest, CorruptedFilesNeverCrashTheReader) {
  TempDir dir;
  const std::string path = dir.file("w.safetensors");
  writeSafetensors(path, {{"conv.weight", at::randn({4, 1, 3})}, {"A_log", at::randn({2, 8}, at::kDouble)}});
  const std::string original = testsupport::readFile(path);
  std::mt19937 random(42);
  std::uint64_t headerLength = 0;
  for (int i = 0; i < 8; ++i) headerLength |= std::uint64_t{static_cast<unsigned char>(original[i])} << (8 * i);
  // Both bounds are inclusive, hence the -1. The range covers the length bytes and the header but
  // no tensor data, where a changed byte would just be another value.
  std::uniform_int_distribution<std::size_t> headerByte(0, 8 + headerLength - 1);
  std::uniform_int_distribution<int> byteValue(0, 255);
  int refused = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::string damaged = original;
    damaged[headerByte(random)] = static_cast<char>(byteValue(random));
    // Every third trial also loses trial % 40 bytes from the end: 39 at trial 39, none at trial 0
    // or 120. The data take 48 + 128 = 176 bytes, so the cut stays within them and leaves the
    // header whole.
    if (trial % 3 == 0) damaged.resize(damaged.size() - static_cast<std::size_t>(trial % 40));
    testsupport::writeFile(path, damaged);
    try {
      // Acceptance is fine here: the drawn byte may equal the old one, or merely change a letter
      // in a tensor's name.
      for (const auto& [name, tensor] : readSafetensors(path)) EXPECT_TRUE(tensor.defined()) << name;
    } catch (const CoreError& error) {
      EXPECT_EQ(error.kind(), CoreError::Kind::caught);
      ++refused;
    }
  }
  // Guards against trials that all load without trouble, which would leave the error path untried.
  EXPECT_GT(refused, 0);
}

}  // namespace
