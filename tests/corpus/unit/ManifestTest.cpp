/*
 * Checks two sides of the audio corpus: readManifest, which turns a tab-separated table into
 * entries, and the clip functions, which give a span of samples from an audio file. The manifest
 * tests write a table into a fresh directory and compare the entries, or take the error text
 * through thrownMessage and look for the file, the line and the cause. The clip tests first write
 * signals as FLAC, then compare what readClip and readClipFromStart give back, zeros outside the
 * file included.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "corpus/AudioClip.h"
#include "corpus/Manifest.h"
#include "support/TestSupport.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

const std::string header = manifestHeader;

void writeManifest(const std::string& dir, const std::string& text) {
  // The stream is a temporary, so it is closed and its text flushed at the end of this statement,
  // before a test reads the file.
  std::ofstream(dir + "/" + manifestFileName) << text;
}

std::string thrownMessage(const std::string& dir) {
  try {
    readManifest(dir);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // No error gives an empty message, in which the callers' searches find nothing, so an accepted
  // manifest fails the test.
  return "";
}

TEST(ManifestTest, RowsAreReadWithPathsResolvedAgainstTheCorpus) {
  testsupport::TempDir dir;
  // The blank line between the rows has to be skipped, not taken for a row with too few columns,
  // and the space in the first path is part of it, as columns end at tabs.
  writeManifest(dir.path(), header + "\n" +
                                "speech/a b.flac\tspeech\tespeak-ng\tfr\tm3\t-\t11025\t12.5\tGPL-3+\ttrain\n"
                                "\n"
                                "noise/hum.flac\tnoise\tsynthetic\t-\thum-50\thum\t24000\t30\tCC0-1.0\tvalid\n");
  const std::vector<CorpusEntry> entries = readManifest(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, dir.path() + "/speech/a b.flac");
  EXPECT_EQ(entries[0].kind, "speech");
  EXPECT_EQ(entries[0].source, "espeak-ng");
  EXPECT_EQ(entries[0].language, "fr");
  EXPECT_EQ(entries[0].voice, "m3");
  EXPECT_EQ(entries[0].bandwidthHz, 11025);
  EXPECT_EQ(entries[0].seconds, 12.5);
  EXPECT_EQ(entries[0].licence, "GPL-3+");
  EXPECT_EQ(entries[1].noiseKind, "hum");
  EXPECT_EQ(entries[1].split, "valid");
}

TEST(ManifestTest, RoomsAreReadAndOnlySpeechOfPeopleIsARealRecording) {
  testsupport::TempDir dir;
  writeManifest(dir.path(), header + "\n" +
                                "a.flac\tspeech\tespeak-ng\ten\tm3\t-\t11025\t1\tL\ttrain\n"
                                "b.flac\tspeech\tflite\ten\tkal\t-\t8000\t1\tL\ttrain\n"
                                "c.flac\tspeech\tfestival\tcs\tdita\t-\t8000\t1\tL\ttrain\n"
                                "d.flac\tspeech\ttuxpaint-stamps-default\tro\tro\t-\t20000\t1\tL\ttrain\n"
                                "g.flac\tspeech\tpiper\ten-US\ten_US-john-medium\t-\t11025\t1\tL\ttrain\n"
                                "e.flac\tnoise\tufoai-sound\t-\tcity\tambience\t20000\t1\tL\ttrain\n"
                                "f.flac\troom\tguitarix-common\t-\tgreathall\t-\t20000\t2.2\tL\tvalid\n");
  const std::vector<CorpusEntry> entries = readManifest(dir.path());
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[6].kind, "room");
  std::vector<bool> real;
  for (const CorpusEntry& entry : entries) real.push_back(isRealRecording(entry));
  // One value per row, in file order. Only the fourth is true: the other speech rows have sources
  // that do not count as recordings of people, and the noise and room rows are not speech.
  EXPECT_EQ(real, (std::vector<bool>{false, false, false, true, false, false, false}));
}

struct BadManifest {
  std::string name, text, expected;
};

std::ostream& operator<<(std::ostream& out, const BadManifest& c) { return out << c.name; }

class BadManifestTest : public testing::TestWithParam<BadManifest> {};

TEST_P(BadManifestTest, IsRefusedNamingTheFileAndLine) {
  testsupport::TempDir dir;
  writeManifest(dir.path(), GetParam().text);
  const std::string message = thrownMessage(dir.path());
  EXPECT_NE(message.find(dir.path() + "/manifest.tsv:"), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
}

const std::string good = "a.flac\tspeech\tx\ten\tv\t-\t24000\t1\tCC0-1.0\ttrain\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BadManifestTest,
    testing::Values(BadManifest{"no_header", good, ":1: the header"},
                    BadManifest{"missing_column", header + "\n" + good + "b.flac\tspeech\tx\ten\tv\t-\t24000\t1\ttrain\n",
                                ":3: expected 10 columns, found 9"},
                    BadManifest{"absolute_path", header + "\n/etc/passwd\tspeech\tx\ten\tv\t-\t24000\t1\tL\ttrain\n",
                                ":2: path '/etc/passwd'"},
                    BadManifest{"path_leaves", header + "\nspeech/../../a.flac\tspeech\tx\ten\tv\t-\t24000\t1\tL\ttrain\n",
                                ":2: path"},
                    BadManifest{"unknown_kind", header + "\na.flac\tmusic\tx\ten\tv\t-\t24000\t1\tL\ttrain\n",
                                ":2: kind 'music'"},
                    BadManifest{"comma_decimal", header + "\na.flac\tspeech\tx\ten\tv\t-\t24000\t1,5\tL\ttrain\n",
                                ":2: seconds '1,5'"},
                    BadManifest{"zero_bandwidth", header + "\na.flac\tspeech\tx\ten\tv\t-\t0\t1\tL\ttrain\n",
                                ":2: bandwidth_hz '0'"},
                    BadManifest{"unknown_split", header + "\na.flac\tspeech\tx\ten\tv\t-\t24000\t1\tL\ttest\n",
                                ":2: split 'test'"}),
    [](const testing::TestParamInfo<BadManifest>& param) { return param.param.name; });

TEST(ManifestTest, AMissingManifestIsNamed) {
  testsupport::TempDir dir;
  EXPECT_NE(thrownMessage(dir.path()).find(dir.file("manifest.tsv")), std::string::npos);
}

TEST(AudioClipTest, ReadsTheSpanAskedWithZerosOutsideTheFile) {
  testsupport::TempDir dir;
  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 2048;
  tinycorpus::writeFlac(dir.file("ramp.flac"), ramp);
  EXPECT_EQ(clipLength(dir.file("ramp.flac")), 1000);

  const std::vector<float> tail = readClip(dir.file("ramp.flac"), 900, 200);
  ASSERT_EQ(tail.size(), 200u);
  EXPECT_FLOAT_EQ(tail[0], ramp[900]);
  EXPECT_FLOAT_EQ(tail[99], ramp[999]);
  EXPECT_EQ(tail[100], 0.0f);
  EXPECT_EQ(tail[199], 0.0f);

  // Index k here is file sample k - 50: 49 is before the start, 51 is sample 1 and 1050 is sample
  // 1000, the first past the end. Index 50 would show nothing, as the ramp's first sample is zero
  // itself.
  const std::vector<float> padded = readClip(dir.file("ramp.flac"), -50, 1100);
  EXPECT_EQ(padded[49], 0.0f);
  EXPECT_FLOAT_EQ(padded[51], ramp[1]);
  EXPECT_EQ(padded[1050], 0.0f);
  EXPECT_EQ(readClip(dir.file("ramp.flac"), 5000, 10), std::vector<float>(10, 0.0f));
}

TEST(AudioClipTest, DecodingFromTheStartReachesTheClipASeekWould) {
  testsupport::TempDir dir;
  const std::vector<float> noise = tinycorpus::whiteNoise(3 * 48000, 4);
  tinycorpus::writeFlac(dir.file("noise.flac"), noise);
  // The noise has 3 * 48000 = 144000 samples. The start at -300 needs leading zeros, and the one
  // at 143000 runs to 145000, so its last 1000 samples are zeros.
  for (int64_t start : {int64_t{-300}, int64_t{0}, int64_t{4095}, int64_t{4097}, int64_t{70001}, int64_t{143000}}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(readClipFromStart(dir.file("noise.flac"), start, 2000), readClip(dir.file("noise.flac"), start, 2000));
  }
  // Clips one sample apart must differ, or the equality above could not show a start that is off
  // by one.
  EXPECT_NE(readClipFromStart(dir.file("noise.flac"), 70001, 100), readClipFromStart(dir.file("noise.flac"), 70000, 100));
}

TEST(AudioClipTest, FilesThatAreNotMono48kHzOrNotAudioAreRefusedByName) {
  testsupport::TempDir dir;
  tinycorpus::writeFlac(dir.file("cd.flac"), std::vector<float>(441), 44100);
  tinycorpus::writeFlac(dir.file("stereo.flac"), std::vector<float>(960), 48000, 2);
  testsupport::writeFile(dir.file("text.flac"), "not audio");
  // missing.flac was not written; the other three fail on rate, channel count and content.
  for (const std::string name : {"cd.flac", "stereo.flac", "text.flac", "missing.flac"}) {
    try {
      readClip(dir.file(name), 0, 10);
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(dir.file(name)), std::string::npos) << error.what();
    }
  }
}

}  // namespace
