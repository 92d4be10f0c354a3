/*
 * Tests the stereo writer and the dry/enhanced mixer of Media. Written files are read back through
 * libsndfile, so the writer is checked by an independent reader. Mixes are compared bit for bit
 * with a reference computed here, which makes rounding, clamping and NaN handling part of the
 * contract. Noise comes from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

#include "engine/pipeline/Media.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

struct StereoFile {
  SF_INFO info{};
  std::vector<float> left;
  std::vector<float> right;
};

StereoFile readStereo(const std::string& path) {
  StereoFile file;
  SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &file.info);
  // With no handle, a null argument asks libsndfile for the error of the failed open.
  if (handle == nullptr) throw std::runtime_error(sf_strerror(nullptr));
  std::vector<float> frames(static_cast<std::size_t>(file.info.frames * file.info.channels));
  sf_readf_float(handle, frames.data(), file.info.frames);
  sf_close(handle);
  // Takes the samples as interleaved pairs, which holds for two channels; the channel count is
  // left in `info` for the caller to check.
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
    file.left.push_back(frames[i]);
    file.right.push_back(frames[i + 1]);
  }
  return file;
}

// The order matters for NaN: fmin returns its other operand, so NaN becomes 1 before fmax sees it.
// With fmax first it would end as -1.
float referenceClamp(float x) { return std::fmax(std::fmin(x, 1.0f), -1.0f); }

std::vector<float> noise(std::size_t count, float scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

TEST(WriteStereo, Writes48kStereo24BitWithBothChannelsEqual) {
  TempDir dir;
  // Covers an empty file, a single frame, both sides of 65536 frames and a length well beyond it.
  for (std::size_t count : {0, 1, 65536, 65537, 150000}) {
    std::vector<float> samples = noise(count, 0.9f, static_cast<unsigned>(count));
    Media::writeStereo(samples, dir.file("out.wav"));
    StereoFile file = readStereo(dir.file("out.wav"));
    EXPECT_EQ(file.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(file.info.channels, 2);
    EXPECT_EQ(file.info.samplerate, 48000);
    ASSERT_EQ(file.left.size(), count);
    EXPECT_EQ(file.left, file.right);
    for (std::size_t i = 0; i < count; ++i) {
      // One step of a 24-bit sample is 1 / 2^23, the largest error allowed.
      ASSERT_NEAR(file.left[i], samples[i], 1.0 / (1 << 23)) << "frame " << i << " of " << count;
    }
  }
}

TEST(WriteStereo, ClampsAndTurnsNanIntoOne) {
  TempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  Media::writeStereo({1.5f, -2.0f, nan, inf, -inf, 0.5f, -1.0f, 1.0f}, dir.file("out.wav"));
  StereoFile file = readStereo(dir.file("out.wav"));
  // The highest 24-bit value is one step below 1.0, so full scale is met within the tolerance and
  // not exactly.
  const std::vector<float> expected = {1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 0.5f, -1.0f, 1.0f};
  ASSERT_EQ(file.left.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(file.left[i], expected[i], 1.0 / (1 << 23)) << i;
    EXPECT_EQ(file.left[i], file.right[i]) << i;
  }
}

TEST(WriteStereo, ReplacesAnExistingFile) {
  TempDir dir;
  Media::writeStereo(noise(100000, 0.5f, 1), dir.file("out.wav"));
  // Far shorter than the first write, so frames left over from it would show in the length.
  Media::writeStereo({0.25f, 0.25f}, dir.file("out.wav"));
  StereoFile file = readStereo(dir.file("out.wav"));
  ASSERT_EQ(file.left.size(), 2u);
  EXPECT_NEAR(file.left[1], 0.25f, 1e-6);
}

// Returns the errno carried by the system_error, or 0 when the write succeeds. Other exceptions
// pass through and fail the test.
int errnoOfWrite(const std::vector<float>& samples, const std::string& path) {
  try {
    Media::writeStereo(samples, path);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST(WriteStereo, PlatformErrorsCarryErrno) {
  TempDir dir;
  EXPECT_EQ(errnoOfWrite({0.5f}, dir.file("missing/out.wav")), ENOENT);
  // Writes to /dev/full fail with ENOSPC. With no samples there is still a header to write, and
  // its failure must be reported too.
  EXPECT_EQ(errnoOfWrite({}, "/dev/full"), ENOSPC);
  EXPECT_EQ(errnoOfWrite(noise(200000, 0.5f, 2), "/dev/full"), ENOSPC);
}

std::vector<float> referenceBlend(const std::vector<float>& dry, const std::vector<float>& enhanced,
                                  float k) {
  // The blend ends with the shorter track.
  std::vector<float> out(std::min(dry.size(), enhanced.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Stored products cannot be fused into the sum, whatever the build's flags.
    volatile float a = (1.0f - k) * dry[i];
    volatile float b = enhanced[i] * k;
    out[i] = referenceClamp(a + b);
  }
  return out;
}

// Compares bytes because NaN is unequal to itself under ==, while 0.0 and -0.0 are equal although
// their bits differ.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

TEST(MixTracks, RatioOneOrMoreGivesTheEnhancedTrackUnchanged) {
  std::vector<float> dry = noise(100, 1.0f, 3);
  // Values up to ±3 and a NaN at the end: clamping or blending would change them, so an exact
  // match shows that neither took place.
  std::vector<float> enhanced = noise(98, 3.0f, 4);
  enhanced.push_back(nan);
  for (double ratio : {1.0, 1.5}) {
    EXPECT_TRUE(sameBits(Media::mixTracks(dry, enhanced, ratio), enhanced)) << ratio;
  }
}

TEST(MixTracks, BlendsOverTheShorterLengthWithoutFusedMultiplyAdd) {
  std::vector<float> dry = noise(5000, 1.2f, 5);
  std::vector<float> enhanced = noise(4998, 1.2f, 6);
  // NaN in the dry track stays NaN through the product and the sum, and the clamp then makes it 1.
  dry[7] = nan;
  struct Case {
    double ratio;
    float k;
  };
  // A negative ratio and a NaN ratio both act as 0. The others are narrowed to float before use,
  // which the bit comparison depends on.
  for (Case c : {Case{0.0, 0.0f}, Case{0.5, 0.5f}, Case{0.3, 0.3f}, Case{0.9999, 0.9999f},
                 Case{-0.5, 0.0f}, Case{std::nan(""), 0.0f}}) {
    std::vector<float> out = Media::mixTracks(dry, enhanced, c.ratio);
    ASSERT_EQ(out.size(), 4998u);
    EXPECT_TRUE(sameBits(out, referenceBlend(dry, enhanced, c.k))) << c.ratio;
  }
}

TEST(MixTracks, RatioZeroIsTheDryTrackClamped) {
  // Even with nothing of the enhanced track in it, the result goes through the clamp: 1.7 becomes
  // 1, -3 becomes -1 and NaN becomes 1.
  std::vector<float> out = Media::mixTracks({1.7f, -3.0f, 0.25f, nan}, {0.0f, 0.0f, 0.0f, 0.0f}, 0.0);
  EXPECT_EQ(out, (std::vector<float>{1.0f, -1.0f, 0.25f, 1.0f}));
}

TEST(MixTracks, EmptyTrackGivesEmptyBlend) {
  EXPECT_TRUE(Media::mixTracks({}, {0.5f}, 0.5).empty());
  EXPECT_TRUE(Media::mixTracks({0.5f}, {}, 0.5).empty());
  // At ratio 1 the enhanced track is returned as it is, and here that one is empty.
  EXPECT_EQ(Media::mixTracks({0.5f}, {}, 1.0).size(), 0u);
}

}  // namespace
