// The sampler with every augmentation on: items stay a function of (seed,
// index) alone, and each augmentation does to its items what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/MixtureSampler.h"
#include "corpus/unit/TinyCorpus.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t second = 48000;

class AugmentedSamplerTest : public testing::Test {
 protected:
  // Runs before each test, so every sampler reads a freshly written corpus. The 20000 and 4000 in
  // the two speech rows are the bandwidths in Hz that the speechBandwidthHz check further down
  // expects.
  void SetUp() override {
    using tinycorpus::Row;
    tinycorpus::write(dir.path(), {
        Row{"real.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, tinycorpus::whiteNoise(2 * second, 1), "train"},
        Row{"phone.flac", "speech", "asterisk-core-sounds-en-wav", "en", "b", "-", 4000, tinycorpus::sine(2 * second, 300), "train"},
        Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, tinycorpus::whiteNoise(2 * second, 2), "train"},
        // A measured room, even one a manifest put in the training split, is never trained on.
        Row{"hall.flac", "room", "guitarix-common", "-", "greathall", "-", 20000, tinycorpus::whiteNoise(second, 3), "train"},
    });
  }

  static SamplerSettings everything() {
    SamplerSettings s;
    // Crops of half a second from sources of two seconds leave spare material when the speed
    // changes.
    s.cropSamples = second / 2;
    s.realVoiceShare = 0.5;
    s.voiceBandNoiseShare = 1;
    // The shares are high so that a short run of draws meets each augmentation often: a share of
    // 0.3 comes to about 36 of 120 items, well above the 10 the marks test asks for.
    s.roomShare = s.speedShare = s.colourShare = s.noiseColourShare = 0.5;
    s.clipShare = s.codecShare = 0.3;
    return s;
  }

  testsupport::TempDir dir;
};

TEST_F(AugmentedSamplerTest, ItemsAreTheSameOnAnyThreadInAnyOrder) {
  const MixtureSampler sampler(dir.path(), "train", everything());
  constexpr uint64_t count = 24;
  std::vector<MixtureItem> inOrder;
  for (uint64_t i = 0; i < count; ++i) inOrder.push_back(sampler.draw(4, i));
  std::vector<MixtureItem> threaded(count);
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // The index is unsigned, so stepping below zero wraps to a huge value and ends the loop.
      // Thread 0 draws 23, 20, ... 2, thread 1 draws 22 to 1 and thread 2 draws 21 to 0. No two
      // threads write the same element, so no lock is needed.
      for (uint64_t i = count - 1 - t; i < count; i -= 3) threaded[i] = sampler.draw(4, i);
    });
  for (std::thread& thread : threads) thread.join();
  int coded = 0;
  for (uint64_t i = 0; i < count; ++i) {
    EXPECT_EQ(inOrder[i].mixture.noisy, threaded[i].mixture.noisy) << i;
    EXPECT_EQ(inOrder[i].mixture.clean, threaded[i].mixture.clean) << i;
    EXPECT_EQ(inOrder[i].augmentations.codec.name, threaded[i].augmentations.codec.name) << i;
    coded += !inOrder[i].augmentations.codec.name.empty();
  }
  // Without some coded items among the 24, the comparison above would say nothing about the codec
  // path.
  EXPECT_GT(coded, 2);
}

TEST_F(AugmentedSamplerTest, EachAugmentationLeavesItsMarkOnItsItems) {
  const SamplerSettings s = everything();
  const MixtureSampler sampler(dir.path(), "train", s);
  int sped = 0, clipped = 0, coded = 0, rooms = 0, coloured = 0, noiseColoured = 0;
  for (uint64_t i = 0; i < 120; ++i) {
    const MixtureItem item = sampler.draw(6, i);
    const ItemAugmentations& applied = item.augmentations;
    ASSERT_EQ(item.mixture.noisy.size(), second / 2);
    ASSERT_EQ(item.mixture.clean.size(), second / 2);
    EXPECT_GE(applied.speedFactor, s.speedMin);
    EXPECT_LE(applied.speedFactor, s.speedMax);
    const double recordedBand = item.speechPath == dir.file("phone.flac") ? 4000 : 20000;
    // Playing a recording faster moves its band up by the same factor: 4000 Hz at a factor of 1.1
    // becomes 4400 Hz.
    EXPECT_DOUBLE_EQ(item.speechBandwidthHz, recordedBand * applied.speedFactor);
    // An item whose speed is unchanged holds exactly 1, so the plain comparison counts the changed
    // ones.
    sped += applied.speedFactor != 1;
    rooms += applied.roomRt60Seconds > 0;
    coloured += applied.microphoneColour;
    noiseColoured += applied.noiseColour;
    if (applied.clipLevel > 0) {
      ++clipped;
      // Clipping cuts the input's peaks, never the target's.
      if (applied.codec.name.empty()) {
        // Only items without a codec are held to the clip level, since lossy coding after the
        // clipping can push peaks above it again.
        const auto peak = *std::max_element(item.mixture.noisy.begin(), item.mixture.noisy.end());
        EXPECT_LE(peak, applied.clipLevel * (1 + 1e-6));
      }
    }
    if (!applied.codec.name.empty()) {
      ++coded;
      // The codec's band holds for the target too.
      const std::vector<float>& clean = item.mixture.clean;
      // The 500 Hz above the cutoff leave room for the slope of the codec's filter.
      EXPECT_LT(energyShareAbove(clean.data(), clean.size(), applied.codec.cutoffHz + 500), 1e-4)
          << applied.codec.name << " " << applied.codec.bitrateKbps;
    }
  }
  // The clip and codec checks sit inside conditions, so these counts also prove that they ran.
  for (int count : {sped, clipped, coded, rooms, coloured, noiseColoured}) EXPECT_GT(count, 10);
}

TEST_F(AugmentedSamplerTest, MeasuredRoomsAreNeverDrawn) {
  const MixtureSampler sampler(dir.path(), "train", everything());
  for (const CorpusEntry& entry : sampler.speech()) EXPECT_NE(entry.kind, "room");
  for (const CorpusEntry& entry : sampler.noise()) EXPECT_NE(entry.kind, "room");
  // Two speech rows and one noise row remain of the four written. The room row is marked train
  // like the others, so its kind is what keeps it out.
  EXPECT_EQ(sampler.speech().size() + sampler.noise().size(), 3u);
}

}  // namespace
