/*
 * Checks parseProbeReport on report text alone, without running a tool. The first tests wrap
 * hand-written stream lines in report() and compare the facts, the defaults or the error raised
 * through failureOf. The later ones build thousands of random lines and compare the parser with
 * regular expressions that describe the same fields. Those reference functions capture text first
 * and convert it to numbers in a second step, so a field that is found but is no valid number is
 * told apart from one that is missing.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <regex>

#include "engine/protocol/EngineError.h"
#include "engine/tool/Probe.h"

namespace {

// A report as the tool prints it, with the given stream lines.
std::string report(const std::string& duration, const std::vector<std::string>& streams) {
  // The duration goes in as given, so callers can pass N/A or malformed text.
  std::string text =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/in/clip.mp4':\n"
      "  Metadata:\n"
      "    major_brand     : isom\n"
      "  Duration: " + duration + ", start: 0.000000, bitrate: 140 kb/s\n";
  // Puts metadata lines after each stream, so the parser has to pass over lines between the
  // streams it wants.
  for (const auto& stream : streams) text += "  " + stream + "\n    Metadata:\n      handler_name    : Handler\n";
  return text + "At least one output file must be specified\n";
}

const std::string audio = "Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s";
// Carries several numbers before the wanted ones, and 29.97 stands before both fps and tbr, so a
// figure has to be found by its unit.
const std::string h264 =
    "Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR "
    "16:9], 8012 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)";
// The pixel format gives the depth, and the brackets after it give the colour space, primaries and
// transfer.
const std::string hdr =
    "Stream #0:0[0x1](und): Video: hevc (Main 10) (hev1 / 0x31766568), yuv420p10le(tv, bt2020nc/bt2020/smpte2084, "
    "progressive), 3840x2160, 25000 kb/s, 25 fps, 25 tbr, 12800 tbn (default)";
// The closing (attached pic) is what sets a cover apart from a real picture stream. It has a tbr
// figure but no fps.
const std::string cover = "Stream #0:1: Video: png, rgb24(pc), 600x600 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)";

TEST(ParseProbeReport, VideoWithAudio) {
  MediaFacts facts = parseProbeReport(report("00:00:12.50", {h264, audio}), "/in/clip.mp4");
  EXPECT_EQ(facts.duration, 12.5);
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_TRUE(facts.hasVideo);
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.fps, 29.97);
  EXPECT_EQ(facts.videoKbps, 8012);
  EXPECT_FALSE(facts.tenBit || facts.hlg || facts.pq || facts.bt2020);
}

TEST(ParseProbeReport, TenBitHdr) {
  MediaFacts facts = parseProbeReport(report("00:00:01.00", {hdr, audio}), "x");
  EXPECT_EQ(facts.videoCodec, "hevc");
  EXPECT_EQ(facts.fps, 25.0);
  EXPECT_EQ(facts.videoKbps, 25000);
  EXPECT_TRUE(facts.tenBit);
  EXPECT_TRUE(facts.bt2020);
  EXPECT_TRUE(facts.pq);
  EXPECT_FALSE(facts.hlg);
}

// Here the sound comes before the picture, so the order of streams must not matter. p010le and
// yuv422p10be are ten-bit names that do not contain 10le.
TEST(ParseProbeReport, HlgAndOtherTenBitFormats) {
  MediaFacts facts = parseProbeReport(
      report("00:00:01.00", {audio, "Stream #0:0: Video: hevc, p010le(tv, bt2020nc/bt2020/arib-std-b67), 1280x720"}), "x");
  EXPECT_TRUE(facts.tenBit);
  EXPECT_TRUE(facts.hlg);
  EXPECT_FALSE(facts.pq);
  EXPECT_TRUE(parseProbeReport(report("00:00:01.00", {audio, "Stream #0:0: Video: prores, yuv422p10be, 64x64"}), "x")
                  .tenBit);
}

TEST(ParseProbeReport, CoverArtLeavesAnAudioOnlyRecord) {
  MediaFacts facts = parseProbeReport(report("00:03:20.04", {audio, cover}), "song.mp3");
  EXPECT_EQ(facts.duration, 200.04);
  EXPECT_TRUE(facts.hasAudio);
  EXPECT_FALSE(facts.hasVideo);
  EXPECT_EQ(facts.videoCodec, "");
  // The default rate stays although the cover's line has a tbr figure, and the sound's 128 kb/s
  // must not be taken for the picture's.
  EXPECT_EQ(facts.fps, 30.0);
  EXPECT_FALSE(facts.videoKbps.has_value());
}

TEST(ParseProbeReport, OnlyTheFirstPictureStreamCounts) {
  // Ten-bit, PQ and BT.2020 on purpose: if this later stream were read as well, its flags would
  // show. The cover in front of h264 is skipped and does not count as the first picture.
  std::string second = "Stream #0:2: Video: vp9, yuv420p10le(bt2020nc/bt2020/smpte2084), 640x480, 99 kb/s, 60 fps";
  MediaFacts facts = parseProbeReport(report("00:00:05", {cover, h264, audio, second, audio}), "x");
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.fps, 29.97);
  EXPECT_EQ(facts.videoKbps, 8012);
  EXPECT_FALSE(facts.tenBit || facts.pq || facts.bt2020);
}

TEST(ParseProbeReport, MissingFiguresKeepTheirDefaults) {
  // 1.2.3 is a run of digits and periods but not a number, and the twenty nines exceed a 64-bit
  // integer, whose largest value has 19 digits. Both fall back to the default instead of failing
  // the probe.
  MediaFacts facts = parseProbeReport(
      report("00:00:05", {audio, "Stream #0:0: Video: mjpeg, yuvj420p, 64x64, 1.2.3 fps, 99999999999999999999 kb/s"}),
      "x");
  EXPECT_TRUE(facts.hasVideo);
  EXPECT_EQ(facts.videoCodec, "mjpeg");
  EXPECT_EQ(facts.fps, 30.0);
  EXPECT_FALSE(facts.videoKbps.has_value());
}

struct DurationCase {
  std::string entry;
  double seconds;
};

// Makes GoogleTest name a failing case by its entry.
void PrintTo(const DurationCase& testCase, std::ostream* os) { *os << testCase.entry; }

class ProbeDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(ProbeDuration, IsHoursMinutesSeconds) {
  EXPECT_EQ(parseProbeReport(report(GetParam().entry, {audio}), "x").duration, GetParam().seconds);
}

// 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5 s. Hours may have more than two digits, and a length of
// zero is a valid result, not a missing one.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeDuration,
                         testing::Values(DurationCase{"01:02:03.5", 3723.5}, DurationCase{"00:00:07", 7.0},
                                         DurationCase{"00:00:00.00", 0.0}, DurationCase{"100:00:00.01", 360000.01}));

// A tag of the file may read like the entry; only a line that begins with
// it (after its indent) is the input's length.
TEST(ParseProbeReport, DurationComesFromTheLineThatBeginsWithIt) {
  // Written out by hand because report() has no place for a tag ahead of the duration line. Taking
  // the first mention would give 3723.5.
  const std::string tagged =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/in/clip.mov':\n"
      "  Metadata:\n"
      "    title           : Duration: 01:02:03.5\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 122 kb/s\n"
      "  " + audio + "\n";
  EXPECT_EQ(parseProbeReport(tagged, "x").duration, 1.0);
}

// Returns the error as a value, or nothing if the text parses. The default path serves tests that
// do not look at the detail.
std::optional<EngineError> failureOf(const std::string& text, const std::string& path = "/in/clip.mp4") {
  try {
    parseProbeReport(text, path);
  } catch (const EngineError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(ParseProbeReport, NoDurationIsUnreadableWithTheLastThreeLines) {
  // Blank lines do not count towards the three, so first still belongs to the detail.
  auto error = failureOf("first\n[mov @ 0x1] moov atom not found\n\n/in/x.mp4: Invalid data found when processing input\n\n");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "unreadable");
  EXPECT_EQ(error->detail, "first\n[mov @ 0x1] moov atom not found\n/in/x.mp4: Invalid data found when processing input");
}

TEST(ParseProbeReport, UnparsableDurationsAreUnreadable) {
  // 400 nines overflow a double, which ends near 1.8e308; that must be an error and not an
  // infinite length. The report has sound, so the missing length is the fault that is named.
  for (const std::string& entry : {std::string("N/A"), std::string(400, '9') + ":00:00"}) {
    auto error = failureOf(report(entry, {audio}));
    ASSERT_TRUE(error) << entry;
    EXPECT_EQ(error->code, "unreadable");
  }
}

TEST(ParseProbeReport, StreamsWithoutLengthOrSoundHaveNoAudio) {
  // With neither length nor sound, the missing sound wins: a still picture is a readable file, so
  // the error is no_audio and not unreadable.
  auto error = failureOf(report("N/A", {"Stream #0:0: Video: png, rgb24(pc), 32x32, 25 tbr"}), "/in/still.png");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "no_audio");
  EXPECT_EQ(error->detail, "/in/still.png");
}

TEST(ParseProbeReport, NoAudioStreamNamesThePath) {
  // A picture, a cover and a data stream each leave the file without sound, although its length is
  // known.
  for (const auto& streams : {std::vector<std::string>{h264}, std::vector<std::string>{cover},
                              std::vector<std::string>{"Stream #0:0: Data: none"}}) {
    auto error = failureOf(report("00:00:01.00", streams), "/in/picture only.png");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "no_audio");
    EXPECT_EQ(error->detail, "/in/picture only.png");
  }
}

TEST(ParseProbeReport, StreamLinesMustStartWithTheMarker) {
  // Leading spaces, tabs and Unicode spaces go; text before the marker does
  // not, nor does a mention of an audio stream elsewhere.
  EXPECT_TRUE(parseProbeReport(report("00:00:01", {"\t\xC2\xA0\xE3\x80\x80" + audio}), "x").hasAudio);
  // The marker stands inside the line here, so no stream is found. Following the optional without
  // a check relies on the parse failing.
  EXPECT_EQ(failureOf(report("00:00:01", {"Metadata: Stream #0:1: Audio: aac"}))->code, "no_audio");
  EXPECT_EQ(failureOf("  Duration: 00:00:01.00\ntitle: x: Audio: y\n")->code, "no_audio");
}

// The fields as regular expressions describe them, the reference the
// hand-written scanners must agree with on any line.
struct ReferenceFields {
  // Captured text, not yet converted; empty when the pattern does not match.
  std::optional<std::string> codec, fps, kbps;
  bool tenBit = false;
};

// The pattern needs one capture group. The leftmost match counts, so the first figure with the
// right unit wins.
std::optional<std::string> referenceCapture(const std::string& line, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) return std::nullopt;
  return match[1].str();
}

// A marker without a word after it does not end the search: in "Video: (Video: h264" the first one
// fails and the second gives h264.
ReferenceFields referenceFields(const std::string& line) {
  return {referenceCapture(line, std::regex(R"(Video: (\w+))")), referenceCapture(line, std::regex(R"(([\d.]+) fps)")),
          referenceCapture(line, std::regex(R"((\d+) kb\/s)")), std::regex_search(line, std::regex("p010|10le|10be"))};
}

std::optional<double> referenceDuration(const std::string& entry) {
  std::smatch match;
  const std::string line = "Duration: " + entry;
  // match_continuous ties the match to the start of the line but leaves its end open: 12:5:0x
  // reads as 12:5:0, which is 43200 + 300 = 43500 s.
  if (!std::regex_search(line, match, std::regex(R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))"),
                         std::regex_constants::match_continuous)) {
    return std::nullopt;
  }
  // stod throws when a figure overflows. The random entries have at most ten pieces of twenty
  // digits, about 1e200, which a double still holds.
  return std::stod(match[1].str()) * 3600 + std::stod(match[2].str()) * 60 + std::stod(match[3].str());
}

// A whole figure as strtod reads it in the "C" locale the tests run in.
std::optional<double> referenceNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  // The whole text has to be used: strtod stops at the second period of 1.2.3, so that figure
  // counts as absent.
  if (end != text->c_str() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> referenceInteger(const std::optional<std::string>& digits) {
  if (!digits) return std::nullopt;
  std::int64_t value = 0;
  // A run of digits beyond 64 bits reports an error here, which makes the rate absent, as the
  // parser must.
  auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// Lines built from the pieces the fields are made of, in any order: markers
// without figures, figures without markers, runs of digits and periods.
std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces, int count) {
  // Takes the remainder of the raw generator value. The standard fixes the sequence of mt19937 but
  // not the results of its distributions, so a seed gives the same texts with each library.
  std::string text;
  for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
  return text;
}

TEST(ParseProbeReport, VideoFieldsAgreeWithTheirPatterns) {
  // Contains broken pieces such as "10l" and "e", which form 10le only when they meet, and units
  // with and without their leading space.
  const std::vector<std::string> pieces{"Video: ", "Video:", " fps", "fps", " kb/s", "kb/s", "1", "29", ".", "97",
                                        "00", " ", ",", "h264", "_x", "-", "(", "p010", "10l", "e", "10be", "Vi"};
  std::mt19937 random(7);
  for (int i = 0; i < 4000; ++i) {
    // Lines grow from 1 to 12 pieces and start over. The sound line added below keeps the parse
    // from ending in no_audio.
    const std::string line = "Stream #0:0: Video: " + randomText(random, pieces, 1 + i % 12);
    const MediaFacts facts = parseProbeReport(report("00:00:01", {line, audio}), "x");
    const ReferenceFields expected = referenceFields(line);
    // Prints the random line when a check fails, so that it can be turned into a fixed case.
    SCOPED_TRACE(line);
    ASSERT_EQ(facts.videoCodec, expected.codec.value_or(""));
    ASSERT_EQ(facts.tenBit, expected.tenBit);
    ASSERT_EQ(facts.fps, referenceNumber(expected.fps).value_or(30.0));
    ASSERT_EQ(facts.videoKbps, referenceInteger(expected.kbps));
  }
}

TEST(ParseProbeReport, DurationsAgreeWithTheirPattern) {
  // The double colon and the letter break the form in the middle, while twenty nines test large
  // figures.
  const std::vector<std::string> pieces{"0", "12", ":", ".", "5", " ", ",", "x", "::", "99999999999999999999"};
  std::mt19937 random(11);
  for (int i = 0; i < 4000; ++i) {
    const std::string entry = randomText(random, pieces, 1 + i % 10);
    SCOPED_TRACE(entry);
    const std::optional<double> expected = referenceDuration(entry);
    const std::optional<EngineError> failure = failureOf(report(entry, {audio}));
    // The parser must fail exactly when the pattern does not match; a wrongly accepted entry is as
    // much an error as a refused one.
    ASSERT_EQ(failure.has_value(), !expected.has_value());
    if (expected) {
      // Compared for exact equality, so the parser has to round its sum as the reference does.
      ASSERT_EQ(parseProbeReport(report(entry, {audio}), "x").duration, *expected);
    }
  }
}

}  // namespace
