/*
 * Tests the mono float WAV reader and writer. Small builders assemble WAV files byte by byte, so
 * the reader meets headers that the writer would never produce; a table pairs those bytes with the
 * expected samples or error detail. The writer is then checked by round trips, by its header
 * fields and by how it replaces a file. Bad content must raise EngineError, whereas trouble from
 * the system must arrive as system_error with its errno.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <ostream>

#include "engine/protocol/EngineError.h"
#include "engine/pipeline/WavFile.h"
#include "support/TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Low byte first, as WAV stores its numbers; `v` has to fit in 16 bits.
std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string u32(std::uint32_t v) {
  std::string s;
  // Shifting gives little-endian order whatever the order of the host.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Copies the floats as they lie in memory, which matches the WAV layout on a little-endian host.
std::string floats(const std::vector<float>& values) {
  std::string s(values.size() * 4, '\0');
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!values.empty()) std::memcpy(s.data(), values.data(), s.size());
  return s;
}

// A chunk with its pad byte; `declared` overrides the size field.
std::string chunk(const std::string& id, const std::string& body, std::int64_t declared = -1) {
  // The size field counts the body without its pad byte. A negative `declared` means the true
  // size.
  std::string s = id + u32(static_cast<std::uint32_t>(declared < 0 ? body.size() : declared)) + body;
  if (body.size() % 2 == 1) s += '\0';
  return s;
}

// Byte rate and block size follow from the other fields: one channel of 32 bits gives 192000 bytes
// a second and blocks of 4.
std::string fmtBody(unsigned tag, unsigned channels, unsigned bits) {
  return u16(tag) + u16(channels) + u32(48000) + u32(48000 * channels * bits / 8) +
         u16(channels * bits / 8) + u16(bits);
}

// The RIFF size covers the four letters of "WAVE" and the chunks, but not the eight bytes before
// them.
std::string wav(const std::string& chunks) { return "RIFF" + u32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

const std::string monoFloat = chunk("fmt ", fmtBody(3, 1, 32));
const std::vector<float> threeSamples = {0.25f, -0.5f, 1.0f};

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<float> samples;  // expected when `detail` is empty
  std::string detail;          // expected "extract_failed" detail prefix
};

std::vector<ReadCase> readCases() {
  const std::string data3 = chunk("data", floats(threeSamples));
  // Rules behind the less obvious rows: a data chunk that claims more than the file holds is read
  // up to the end, but another chunk that does so hides whatever follows it. Ten bytes of data
  // hold two whole floats, and the two bytes left over are dropped. Eleven bytes are one short of
  // the RIFF header. The format must be known before the data chunk is reached, and the last fmt
  // chunk before it decides, for better or worse.
  return {
      {"plain", wav(monoFloat + data3), threeSamples, ""},
      {"list_chunk_between", wav(monoFloat + chunk("LIST", "INFOISFT" + u32(4) + "test") + data3),
       threeSamples, ""},
      {"odd_chunk_with_pad_byte", wav(chunk("junk", "abc") + monoFloat + data3), threeSamples, ""},
      {"extensible_tag", wav(chunk("fmt ", fmtBody(0xFFFE, 1, 32) + u16(22) + std::string(22, 'x')) + data3),
       threeSamples, ""},
      {"sixteen_bit_pcm", wav(chunk("fmt ", fmtBody(1, 1, 16)) + data3), {}, "not mono float: "},
      {"stereo_float", wav(chunk("fmt ", fmtBody(3, 2, 32)) + data3), {}, "not mono float: "},
      {"largest_declared_size",
       wav(monoFloat + chunk("data", floats(threeSamples), 0xFFFFFFFFu)), threeSamples, ""},
      {"ten_byte_data", wav(monoFloat + chunk("data", floats(threeSamples).substr(0, 10))),
       {0.25f, -0.5f}, ""},
      {"empty_data", wav(monoFloat + chunk("data", "")), {}, ""},
      {"eleven_bytes", std::string("RIFF") + u32(3) + "WAV", {}, "not a WAV: "},
      {"not_riff", "RIFX" + u32(4) + "WAVE" + monoFloat + data3, {}, "not a WAV: "},
      {"not_wave", "RIFF" + u32(4) + "AVI " + monoFloat + data3, {}, "not a WAV: "},
      {"header_without_chunks", wav(""), {}, "no audio data: "},
      {"chunk_header_cut_short", wav(monoFloat + "dat"), {}, "no audio data: "},
      {"chunk_running_past_end", wav(monoFloat + chunk("junk", "ab", 400) + data3), {}, "no audio data: "},
      {"fmt_cut_short_by_end", wav("fmt " + u32(16) + u16(3) + u16(1) + u32(48000)), {}, "not mono float: "},
      {"fmt_fields_past_end_of_short_data", wav("fmt " + u32(0) + chunk("data", floats({0.5f}))), {},
       "not mono float: "},
      {"data_before_fmt", wav(data3 + monoFloat), {}, "not mono float: "},
      {"later_fmt_replaces_bad", wav(chunk("fmt ", fmtBody(1, 2, 16)) + monoFloat + data3), threeSamples, ""},
      {"later_fmt_replaces_good", wav(monoFloat + chunk("fmt ", fmtBody(1, 1, 16)) + data3), {}, "not mono float: "},
  };
}

// Without this, googletest would print the raw bytes of the case when it fails.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class WavReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WavReaderTable, ReadsOrRejects) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("case.wav");
  writeFile(path, c.bytes);
  // An empty detail marks a case that must be read successfully.
  if (c.detail.empty()) {
    std::vector<float> samples = readMonoWav(path);
    EXPECT_EQ(samples, c.samples);
    return;
  }
  try {
    readMonoWav(path);
    FAIL() << "accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "extract_failed");
    // The whole text is compared, so the path has to follow the prefix with nothing after it.
    EXPECT_EQ(e.detail, c.detail + path);
  }
}

// Case names become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WavReaderTable, ::testing::ValuesIn(readCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// Returns 0 if nothing is thrown. An EngineError is not caught here, so a platform failure
// reported as one would fail the test.
int errnoOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST(WavReader, PlatformErrorsPassThrough) {
  TempDir dir;
  EXPECT_EQ(errnoOf([&] { readMonoWav(dir.file("missing.wav")); }), ENOENT);
  // A directory must give its own errno and not be reported as a malformed WAV.
  EXPECT_EQ(errnoOf([&] { readMonoWav(dir.path()); }), EISDIR);
}

TEST(WavReader, EmptyFileIsNotAWav) {
  TempDir dir;
  // Zero bytes can be read without any system error, so this has to be reported as a format
  // problem.
  writeFile(dir.file("empty.wav"), "");
  try {
    readMonoWav(dir.file("empty.wav"));
    FAIL() << "accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.detail, "not a WAV: " + dir.file("empty.wav"));
  }
}

std::vector<float> awkwardSamples(std::size_t count) {
  std::vector<float> s(count);
  // A sine up to ±1.5, so that a clamp anywhere on the way would change the samples.
  for (std::size_t i = 0; i < count; ++i) s[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.5f;
  const float specials[] = {-0.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(), -3.0f,
                            std::numeric_limits<float>::quiet_NaN(), 1e30f};
  // Spreads the special values evenly: with 200000 samples they land at 0, 33333, 66666, 100000,
  // 133333 and 166666. The check against `count` keeps short vectors in bounds; with one sample,
  // -0.0 alone is placed.
  for (std::size_t i = 0; i < std::size(specials) && i < count; ++i) s[i * count / std::size(specials)] = specials[i];
  return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Byte comparison tells -0.0 from 0.0 and accepts an identical NaN. The test for empty keeps
  // null pointers away from memcmp.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

TEST(WavWriter, RoundTripsBitForBit) {
  TempDir dir;
  // Zero samples must still give a readable file; the other lengths lie on and around 65536 and
  // well past it.
  for (std::size_t count : {0, 1, 65535, 65536, 65537, 200000}) {
    std::vector<float> samples = awkwardSamples(count);
    writeMonoWav(samples, dir.file("t.wav"));
    EXPECT_TRUE(sameBits(readMonoWav(dir.file("t.wav")), samples)) << count << " samples";
  }
}

TEST(WavWriter, WritesMonoFloat48kHeader) {
  TempDir dir;
  writeMonoWav({0.5f, -0.5f}, dir.file("t.wav"));
  std::string bytes = readFile(dir.file("t.wav"));
  // 44 bytes are the smallest complete header: 12 for RIFF and WAVE, 24 for the fmt chunk and 8
  // for the data chunk's header. It also keeps the substr calls below in range.
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(4, 4), u32(static_cast<std::uint32_t>(bytes.size() - 8)));
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(20, 2), u16(3));
  EXPECT_EQ(bytes.substr(22, 2), u16(1));
  EXPECT_EQ(bytes.substr(24, 4), u32(48000));
  // 48000 samples of 4 bytes each.
  EXPECT_EQ(bytes.substr(28, 4), u32(192000));
  // Block size and bits per sample lie side by side, so one comparison covers both.
  EXPECT_EQ(bytes.substr(32, 4), u16(4) + u16(32));
  // Searched for and not assumed at a fixed offset, so a chunk between fmt and data is allowed.
  std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(bytes.substr(data + 4, 4), u32(8));
  // Eight bytes of chunk header and two floats, with nothing after them.
  EXPECT_EQ(bytes.size(), data + 8 + 8);
}

TEST(WavWriter, ReplacesAnExistingFileWithoutTouchingItsOtherNames) {
  TempDir dir;
  writeMonoWav(awkwardSamples(1000), dir.file("t.wav"));
  // A hard link gives the same file a second name. Overwriting in place would change both, while
  // putting a new file under the first name leaves the old content here.
  ASSERT_EQ(link(dir.file("t.wav").c_str(), dir.file("other.wav").c_str()), 0);
  std::string before = readFile(dir.file("other.wav"));
  writeMonoWav({0.125f}, dir.file("t.wav"));
  EXPECT_EQ(readMonoWav(dir.file("t.wav")), std::vector<float>{0.125f});
  EXPECT_EQ(readFile(dir.file("other.wav")), before);
}

TEST(WavWriter, MissingDirectoryIsAPlatformError) {
  TempDir dir;
  EXPECT_EQ(errnoOf([&] { writeMonoWav({1.0f}, dir.file("no/such/t.wav")); }), ENOENT);
}

TEST(WavWriter, FullDiskRaisesEnospc) {
  TempDir dir;
  testsupport::TinyDisk disk(dir.path(), "64k");
  // Mounting needs rights that a test run may lack.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::vector<float> second(48000, 0.5f);  // 192 kB, three times the disk
  EXPECT_EQ(errnoOf([&] { writeMonoWav(second, dir.file("t.wav")); }), ENOSPC);
}

TEST(WavReader, BlocksReadAnywhereAreThoseOfTheWholeFile) {
  TempDir dir;
  const std::vector<float> samples = awkwardSamples(200000);
  // A chunk before "data" and one of odd size: the samples start at an
  // offset of no particular alignment.
  writeMonoWav(samples, dir.file("plain.wav"));
  std::string bytes = readFile(dir.file("plain.wav"));
  const std::size_t data = bytes.find("data");
  // Adds twelve bytes: an eight-byte chunk header, three bytes of body and the pad. The RIFF size
  // is left as it was, so the reader must find the samples without relying on it.
  bytes.insert(data, "LIST" + u32(3) + "abc" + std::string(1, '\0'));
  writeFile(dir.file("t.wav"), bytes);
  const MonoWavReader reader(dir.file("t.wav"));
  ASSERT_EQ(reader.sampleCount(), samples.size());
  // The ranges cover both ends of the file, a read across sample 65536, a long one from the
  // middle, and an empty one at the very end, which is allowed.
  for (const auto& [first, count] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {0, 65536}, {65535, 3}, {123457, 60000}, {199999, 1}, {200000, 0}}) {
    std::vector<float> block(count);
    reader.read(first, count, block.data());
    const std::vector<float> expected(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                      samples.begin() + static_cast<std::ptrdiff_t>(first + count));
    EXPECT_TRUE(sameBits(block, expected)) << first << " + " << count;
  }
  std::vector<float> past(2);
  // One sample past the end: the read must fail as a whole and not return the single sample that
  // exists.
  EXPECT_EQ(errnoOf([&] { reader.read(199999, 2, past.data()); }), EIO);
}

TEST(WavWriter, AFileWrittenInPartsAppearsOnlyWhenFinished) {
  TempDir dir;
  const std::string path = dir.file("t.wav");
  writeMonoWav({0.25f}, path);
  const std::string old = readFile(path);
  const std::vector<float> samples = awkwardSamples(150000);
  {
    // The inner scope destroys the writer without finish(). Until then the samples collect in the
    // ".part" file and the old file stays readable under its name.
    MonoWavWriter unfinished(path);
    unfinished.write(samples.data(), 70000);
    EXPECT_TRUE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(readFile(path), old);
  }  // a failure on the way: never finished
  // Giving up leaves the old file byte for byte and removes the partial one.
  EXPECT_EQ(readFile(path), old);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  MonoWavWriter writer(path);
  // The parts differ in length and must join without a gap or overlap at sample 70000.
  writer.write(samples.data(), 70000);
  writer.write(samples.data() + 70000, 80000);
  // This call puts the new file under its final name, so it has to come after the last write.
  writer.finish();
  EXPECT_TRUE(sameBits(readMonoWav(path), samples));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

}  // namespace
