/*
 * Writes small corpora of tones and white noise and draws items from MixtureSampler by seed and
 * index. Since each source has a recognisable spectrum or length, a test can tell from the mixed
 * signal which files went into it. Several tests draw the same seed and index from two samplers
 * that differ in one setting, to show that switching a feature on leaves the item's other random
 * choices as they were. The rest count draws over many items and compare the shares with those the
 * settings ask for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/MixtureSampler.h"
#include "support/TestSupport.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr std::size_t second = 48000;
// Divisible by four, so the threads below share the items evenly.
constexpr uint64_t itemCount = 48;

// Two voices per split, one of them full band and short, a longer band-limited
// one, two noise kinds, and a validation split apart.
class MixtureSamplerTest : public testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each one writes and reads a corpus of its
  // own.
  void SetUp() override {
    using tinycorpus::Row;
    // real.flac lasts half a second, shorter than the one-second crop, while synth.flac lasts
    // eight; the tests on padding and on duration weighting rest on that contrast.
    tinycorpus::write(dir.path(), {
        Row{"real.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, tinycorpus::whiteNoise(second / 2, 1), "train"},
        Row{"synth.flac", "speech", "espeak-ng", "en", "m1", "-", 11025, tinycorpus::sine(8 * second, 300), "train"},
        Row{"other.flac", "speech", "espeak-ng", "de", "f2", "-", 11025, tinycorpus::sine(second, 500), "valid"},
        Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(3 * second, 50), "train"},
        Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, tinycorpus::whiteNoise(2 * second, 2), "train"},
        Row{"pink.flac", "noise", "synthetic", "-", "pink-1", "pink", 24000, tinycorpus::whiteNoise(second, 3), "valid"},
    });
  }

  // Gives clean-only, band-limited and babble items a share of 0.2 each. Tests that look at one
  // feature copy these settings and set the shares that would interfere to 0 or 1.
  static SamplerSettings settings() {
    SamplerSettings s;
    s.cropSamples = second;
    s.cleanOnlyShare = s.bandLimitShare = s.babbleShare = 0.2;
    return s;
  }

  testsupport::TempDir dir;
};

// What the mixture added to the voice.
std::vector<float> noiseOf(const MixtureItem& item) {
  // Subtracting works where the noisy signal is the clean one plus noise. For an item with a room
  // the difference would hold the reverberation as well.
  std::vector<float> noise(item.mixture.noisy.size());
  for (std::size_t n = 0; n < noise.size(); ++n) noise[n] = item.mixture.noisy[n] - item.mixture.clean[n];
  return noise;
}

// Floats are compared exactly, not within a tolerance, because a draw has to be repeatable to the
// last bit.
void expectSameItem(const MixtureItem& a, const MixtureItem& b) {
  EXPECT_EQ(a.speechPath, b.speechPath);
  EXPECT_EQ(a.noisePath, b.noisePath);
  EXPECT_EQ(a.noiseKind, b.noiseKind);
  EXPECT_EQ(a.params.snrDb, b.params.snrDb);
  EXPECT_EQ(a.params.levelDb, b.params.levelDb);
  EXPECT_EQ(a.params.cleanOnly, b.params.cleanOnly);
  EXPECT_EQ(a.params.bandLimitHz, b.params.bandLimitHz);
  EXPECT_EQ(a.mixture.clean, b.mixture.clean);
  EXPECT_EQ(a.mixture.noisy, b.mixture.noisy);
}

TEST_F(MixtureSamplerTest, ItemsDependOnSeedAndIndexAloneWhateverTheThreadAndOrder) {
  const MixtureSampler sampler(dir.path(), "train", settings());
  std::vector<MixtureItem> inOrder;
  for (uint64_t i = 0; i < itemCount; ++i) inOrder.push_back(sampler.draw(42, i));

  // Four threads, each drawing every fourth item from the last to the first.
  std::vector<MixtureItem> threaded(itemCount);
  std::vector<std::thread> threads;
  // The threads share one sampler and write to different elements of a vector sized beforehand, so
  // no lock is needed around the results.
  for (uint64_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // i is unsigned, so the loop ends when subtracting 4 wraps below zero to a huge value.
      // Thread 0 visits 47, 43, down to 3, and thread 3 visits 44 down to 0.
      for (uint64_t i = itemCount - 1 - t; i < itemCount; i -= 4) threaded[i] = sampler.draw(42, i);
    });
  // All threads must have finished before their results are read.
  for (std::thread& thread : threads) thread.join();
  for (uint64_t i = 0; i < itemCount; ++i) expectSameItem(inOrder[i], threaded[i]);

  // Another sampler on the same corpus draws the same; another seed does not.
  const MixtureSampler again(dir.path(), "train", settings());
  expectSameItem(inOrder[7], again.draw(42, 7));
  int differing = 0;
  for (uint64_t i = 0; i < itemCount; ++i) differing += inOrder[i].mixture.noisy != sampler.draw(43, i).mixture.noisy;
  // The bound is 48 × 9 / 10 = 43 in integers, so at least 44 items must differ. A few may
  // coincide by chance.
  EXPECT_GT(differing, static_cast<int>(itemCount) * 9 / 10);
}

TEST_F(MixtureSamplerTest, ItemsMixEveryKindTheSettingsAskForFromTheirSplitOnly) {
  const MixtureSampler sampler(dir.path(), "train", settings());
  // The corpus holds three speech and three noise files; the one of each in the valid split must
  // not be loaded.
  ASSERT_EQ(sampler.speech().size(), 2u);
  ASSERT_EQ(sampler.noise().size(), 2u);
  std::set<std::string> speech, kinds;
  int cleanOnly = 0, limited = 0, fullBand = 0;
  const int count = 400;
  for (int i = 0; i < count; ++i) {
    const MixtureItem item = sampler.draw(1, static_cast<uint64_t>(i));
    ASSERT_EQ(item.mixture.clean.size(), second);
    ASSERT_EQ(item.mixture.noisy.size(), second);
    EXPECT_GE(item.params.snrDb, -5);
    EXPECT_LE(item.params.snrDb, 20);
    speech.insert(item.speechPath);
    // 16000 Hz is the line for full band here: real.flac with 20000 counts and synth.flac with
    // 11025 does not.
    fullBand += item.speechBandwidthHz >= 16000;
    limited += item.params.bandLimitHz > 0;
    if (item.params.cleanOnly) {
      ++cleanOnly;
      EXPECT_EQ(item.mixture.noisy, item.mixture.clean);
      EXPECT_TRUE(item.noisePath.empty());
    } else {
      kinds.insert(item.noiseKind);
      // Babble is mixed from voices and has no single source file, so its path is empty, while
      // each other kind must name one.
      EXPECT_EQ(item.noisePath.empty(), item.noiseKind == "babble");
    }
  }
  EXPECT_EQ(speech, (std::set<std::string>{dir.file("real.flac"), dir.file("synth.flac")}));
  // pink is missing from the set because its file belongs to the valid split.
  EXPECT_EQ(kinds, (std::set<std::string>{"babble", "hum", "white"}));
  // With 400 draws, 80 are expected and 52 to 108 accepted.
  EXPECT_NEAR(cleanOnly, 0.2 * count, 0.07 * count);
  EXPECT_NEAR(limited, 0.2 * count, 0.07 * count);
  // The full-band file is a twentieth of the speech hours, yet makes a quarter
  // of the items and more.
  EXPECT_GT(fullBand, 0.22 * count);
}

TEST_F(MixtureSamplerTest, AFileShorterThanTheCropLiesWholeInsideItAtSomeOffset) {
  SamplerSettings s = settings();
  s.cleanOnlyShare = 1;  // the clean crop itself, scaled
  s.bandLimitShare = 0;
  const MixtureSampler sampler(dir.path(), "train", s);
  std::set<std::size_t> onsets;
  for (uint64_t i = 0; i < 60; ++i) {
    const MixtureItem item = sampler.draw(5, i);
    // The eight-second file fills the crop, so only the short one can show where it was placed.
    if (item.speechPath != dir.file("real.flac")) continue;
    const std::vector<float>& clean = item.mixture.clean;
    const auto first = std::find_if(clean.begin(), clean.end(), [](float x) { return x != 0; }) - clean.begin();
    // Searching from the back gives the index just past the last nonzero sample, so last - first
    // is the length of the sounding span.
    const auto last = clean.rend() - std::find_if(clean.rbegin(), clean.rend(), [](float x) { return x != 0; });
    EXPECT_LE(last - first, static_cast<long>(second / 2));
    // A noise sample at either end may itself be zero, which shortens the measured span, so two
    // samples are allowed for.
    EXPECT_GE(last - first, static_cast<long>(second / 2) - 2);
    onsets.insert(static_cast<std::size_t>(first));
  }
  // More than five different onsets show that the file is not always put at the same place, such
  // as the start.
  EXPECT_GT(onsets.size(), 5u);
}

// The share of 100-ms frames that hold some of the voice.
double voicedShare(const std::vector<float>& voice) {
  constexpr std::size_t frame = second / 10;
  std::size_t voiced = 0, frames = 0;
  // Only whole frames count, and a remainder at the end is ignored. The voice must hold at least
  // one frame, since the result is divided by their number.
  for (std::size_t at = 0; at + frame <= voice.size(); at += frame, ++frames) {
    // A single nonzero sample is enough to make a frame voiced.
    voiced += std::any_of(voice.begin() + static_cast<long>(at), voice.begin() + static_cast<long>(at + frame),
                          [](float x) { return x != 0; });
  }
  return static_cast<double>(voiced) / static_cast<double>(frames);
}

// anna's one file is half a second of white noise: alone it leaves most of a
// 2-s crop silent; speaking on, her file again and again fills it (0.1-0.3 s
// pauses between), and nothing of the other talker's 300-Hz tone gets in.
TEST_F(MixtureSamplerTest, AVoiceThatSpeaksOnFillsTheCropWithItsTalkersFilesAndNoOtherDrawChanges) {
  SamplerSettings plain = settings(), continuous = settings();
  plain.cleanOnlyShare = continuous.cleanOnlyShare = 1;
  plain.bandLimitShare = continuous.bandLimitShare = 0;
  plain.cropSamples = continuous.cropSamples = 2 * second;
  // The two samplers differ in this setting alone, so a difference between a and b comes from it.
  continuous.continuousShare = 1;
  const MixtureSampler before(dir.path(), "train", plain), after(dir.path(), "train", continuous);
  int checked = 0;
  for (uint64_t i = 0; i < 40; ++i) {
    const MixtureItem a = before.draw(5, i), b = after.draw(5, i);
    // File, level and SNR must agree for the same seed and index, so the extra choices for
    // speaking on may not shift the ones made for the rest of the item.
    EXPECT_EQ(a.speechPath, b.speechPath);
    EXPECT_EQ(a.params.levelDb, b.params.levelDb);
    EXPECT_EQ(a.params.snrDb, b.params.snrDb);
    EXPECT_FALSE(a.augmentations.continuous);
    EXPECT_TRUE(b.augmentations.continuous);
    ASSERT_EQ(b.mixture.clean.size(), 2 * second);
    if (b.speechPath != dir.file("real.flac")) continue;
    // Half a second is five frames, or six when it starts inside one: at most 6 of 20, or 0.30.
    EXPECT_LE(voicedShare(a.mixture.clean), 0.35) << i;
    // With the longest pause, 0.5 s of each 0.8 s is voice, about 0.63; the bound leaves room for
    // the ends of the crop.
    EXPECT_GE(voicedShare(b.mixture.clean), 0.55) << i;
    // White noise has 23/24 of its energy above 1000 Hz. Any stretch of the 300-Hz tone would pull
    // that share down.
    EXPECT_GT(energyShareAbove(b.mixture.clean.data(), 2 * second, 1000), 0.9) << i;
    ++checked;
  }
  // Items of the other voice are skipped, so this makes sure the checks above ran at all.
  EXPECT_GT(checked, 3);
}

TEST_F(MixtureSamplerTest, ABandLimitedVoicesNoiseStaysInItsBandAndNoOtherDrawChanges) {
  SamplerSettings plain = settings(), limited = settings();
  plain.bandLimitShare = limited.bandLimitShare = 0;
  limited.voiceBandNoiseShare = 1;
  const MixtureSampler before(dir.path(), "train", plain), after(dir.path(), "train", limited);
  int checked = 0;
  for (uint64_t i = 0; i < 40; ++i) {
    const MixtureItem a = before.draw(8, i), b = after.draw(8, i);
    EXPECT_EQ(a.speechPath, b.speechPath);
    EXPECT_EQ(a.noisePath, b.noisePath);
    EXPECT_EQ(a.params.snrDb, b.params.snrDb);
    // The band is passed on for every item, clean-only and full-band ones included, even where it
    // changes nothing.
    EXPECT_EQ(b.params.voiceBandHz, b.speechBandwidthHz);
    if (b.params.cleanOnly || b.speechBandwidthHz >= 16000) continue;
    const std::vector<float> noise = noiseOf(b);
    // White noise reaches beyond the voice's 11025 Hz and so shows the limit. A 50-Hz hum would
    // lie inside the band with or without it.
    if (b.noiseKind == "white") {
      EXPECT_LT(energyShareAbove(noise.data(), second, b.speechBandwidthHz), 1e-4);
      ++checked;
    }
  }
  EXPECT_GT(checked, 3);
}

TEST_F(MixtureSamplerTest, ColouredNoiseKeepsTheItemsSnrAndNoOtherDrawChanges) {
  SamplerSettings plain = settings(), coloured = settings();
  plain.bandLimitShare = coloured.bandLimitShare = 0;
  coloured.noiseColourShare = 1;
  const MixtureSampler before(dir.path(), "train", plain), after(dir.path(), "train", coloured);
  int recoloured = 0;
  for (uint64_t i = 0; i < 40; ++i) {
    const MixtureItem a = before.draw(9, i), b = after.draw(9, i);
    EXPECT_EQ(a.speechPath, b.speechPath);
    EXPECT_EQ(a.noisePath, b.noisePath);
    EXPECT_EQ(a.params.snrDb, b.params.snrDb);
    // Only an item that has noise can have it coloured, so clean-only items must not report it.
    EXPECT_EQ(b.augmentations.noiseColour, !b.params.cleanOnly);
    if (b.params.cleanOnly) continue;
    // The voice is the same up to the level the noisier mixture leaves it.
    EXPECT_GT(siSdr(b.mixture.clean.data(), a.mixture.clean.data(), second), 60);
    const std::vector<float> noiseA = noiseOf(a), noiseB = noiseOf(b);
    // Two talkers give a babble few draws of the other one; it may find none.
    if (b.noiseKind == "babble" && meanPower(noiseA) == 0) continue;
    // Colouring changes the noise's power, so the SNR holds only if the mixing gain is worked out
    // from the coloured noise.
    EXPECT_NEAR(rmsDb(b.mixture.clean) - rmsDb(noiseB), b.params.snrDb, 1e-3);
    const double highA = energyShareAbove(noiseA.data(), second, 3000);
    const double highB = energyShareAbove(noiseB.data(), second, 3000);
    // Counts the items whose share of energy above 3000 Hz moved by more than 1 dB either way. It
    // is counted, not required of each item, and more than 15 of the 40 must show it.
    recoloured += std::abs(10 * std::log10(highB / highA)) > 1;
  }
  EXPECT_GT(recoloured, 15);
}

TEST_F(MixtureSamplerTest, RoomItemsHearTheVoiceReverberantAndAimAtItsEarlySound) {
  SamplerSettings s = settings();
  s.cleanOnlyShare = 1;  // the input is the reverberant voice itself
  s.bandLimitShare = 0;
  s.roomShare = 0.5;
  const MixtureSampler sampler(dir.path(), "train", s);
  int rooms = 0;
  for (uint64_t i = 0; i < 40; ++i) {
    const MixtureItem item = sampler.draw(9, i);
    const ItemAugmentations& applied = item.augmentations;
    ASSERT_EQ(item.mixture.noisy.size(), second);
    ASSERT_EQ(item.mixture.clean.size(), second);
    // A reverberation time of 0 marks an item that was given no room; its input and target must
    // then be identical.
    if (applied.roomRt60Seconds == 0) {
      EXPECT_EQ(item.mixture.noisy, item.mixture.clean);
      continue;
    }
    ++rooms;
    EXPECT_GE(applied.roomRt60Seconds, s.rooms.rt60MinSeconds);
    EXPECT_LE(applied.roomRt60Seconds, s.rooms.rt60MaxSeconds);
    // The room's tail is in the input and not in the target; both keep the
    // direct sound where it was, so the target matches the input at lag 0.
    EXPECT_NE(item.mixture.noisy, item.mixture.clean);
    // Correlates the input with the target in place and with the target delayed by 100 samples,
    // about 2 ms. The loop starts at 100 so that n - 100 stays inside the crop.
    double atZero = 0, atLag = 0;
    for (std::size_t n = 100; n < second; ++n) {
      atZero += static_cast<double>(item.mixture.noisy[n]) * item.mixture.clean[n];
      atLag += static_cast<double>(item.mixture.noisy[n]) * item.mixture.clean[n - 100];
    }
    EXPECT_GT(atZero, 0);
    // Only the white-noise voice has a sharp correlation peak. The 300-Hz tone repeats every 160
    // samples, so at a lag of 100 it still correlates at about 0.7 of its peak and would fail the
    // factor of 3.
    if (item.speechPath == dir.file("real.flac")) {
      EXPECT_GT(atZero, 3 * std::abs(atLag));
    }
  }
  // Half of the 40 items should have a room. The range around 20 is wide because the count is
  // random.
  EXPECT_GT(rooms, 10);
  EXPECT_LT(rooms, 30);
}

// Real and synthetic voices, each full band and band-limited, the synthetic
// ones holding most of the hours.
TEST(MixtureSamplerRealVoicesTest, RealVoicesMakeTheirShareAndFullBandOnesTheirQuarterOfIt) {
  using tinycorpus::Row;
  testsupport::TempDir dir;
  // In the train split the real voices last 1.5 s and the synthetic ones 10 s. The valid split has
  // one synthetic voice and no real one, for the fallback at the end.
  tinycorpus::write(dir.path(), {
      Row{"real-wide.flac", "speech", "tuxpaint-stamps-default", "ro", "a", "-", 20000, tinycorpus::sine(second / 2, 200), "train"},
      Row{"real-phone.flac", "speech", "asterisk-core-sounds-en-wav", "en", "b", "-", 4000, tinycorpus::sine(second, 300), "train"},
      Row{"synth-wide.flac", "speech", "festival", "en", "slt", "-", 16000, tinycorpus::sine(2 * second, 400), "train"},
      Row{"synth.flac", "speech", "espeak-ng", "en", "m1", "-", 11025, tinycorpus::sine(8 * second, 500), "train"},
      Row{"only-synth.flac", "speech", "flite", "en", "kal", "-", 8000, tinycorpus::sine(second, 600), "valid"},
      Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(3 * second, 50), "train"},
      Row{"hum2.flac", "noise", "synthetic", "-", "hum-60", "hum", 24000, tinycorpus::sine(3 * second, 60), "valid"},
  });
  SamplerSettings s;
  // A quarter of a second is shorter than any of the files, so no crop needs padding.
  s.cropSamples = second / 4;
  s.realVoiceShare = 0.6;
  const MixtureSampler sampler(dir.path(), "train", s);
  const int count = 2000;
  int real = 0, fullBand = 0, realFullBand = 0;
  for (int i = 0; i < count; ++i) {
    const MixtureItem item = sampler.draw(3, static_cast<uint64_t>(i));
    const bool isReal = item.speechPath == dir.file("real-wide.flac") || item.speechPath == dir.file("real-phone.flac");
    real += isReal;
    fullBand += item.speechBandwidthHz >= 16000;
    realFullBand += isReal && item.speechBandwidthHz >= 16000;
  }
  // The real voices are an eighth of the hours: drawn by duration alone they
  // would make about 0.15 of the items, full-band ones among them included.
  EXPECT_GT(real, 0.62 * count);
  EXPECT_LT(real, 0.70 * count);
  EXPECT_GT(fullBand, 0.25 * count);
  // A quarter of the reserved 0.6 is 0.15 of the items, or 300 of 2000.
  EXPECT_GT(realFullBand, 0.25 * 0.6 * count);

  // A split without real voices draws its synthetic ones instead.
  const MixtureSampler synthetic(dir.path(), "valid", s);
  // With no real voice to choose, realVoiceShare must not make the draw fail.
  EXPECT_EQ(synthetic.draw(3, 0).speechPath, dir.file("only-synth.flac"));
}

// Squares the amplitude so that the values of several tones can be added and set against a mean
// power.
double powerAt(const std::vector<float>& signal, double hz) {
  const double amplitude = tinycorpus::amplitudeAt(signal, hz);
  return amplitude * amplitude;
}

// Each voice a tone of its own: a babble's noise shows which talkers it holds.
TEST(MixtureSamplerRealBabbleTest, RealBabblesHoldRealTalkersAloneAndNoOtherDrawChanges) {
  using tinycorpus::Row;
  testsupport::TempDir dir;
  tinycorpus::write(dir.path(), {
      Row{"real-a.flac", "speech", "tuxpaint-stamps-default", "ro", "a", "-", 20000, tinycorpus::sine(second, 200), "train"},
      Row{"real-b.flac", "speech", "klettres-data", "fr", "b", "-", 20000, tinycorpus::sine(second, 300), "train"},
      Row{"synth.flac", "speech", "espeak-ng", "en", "m1", "-", 11025, tinycorpus::sine(8 * second, 400), "train"},
      Row{"synth2.flac", "speech", "flite", "en", "kal", "-", 8000, tinycorpus::sine(8 * second, 500), "train"},
      Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(3 * second, 50), "train"},
  });
  SamplerSettings plain;
  plain.cropSamples = second / 3;  // the measured three quarters hold whole cycles of every tone
  plain.cleanOnlyShare = plain.bandLimitShare = 0;
  plain.babbleShare = 1;
  // Copied after plain is complete, so the two settings differ only in realBabbleShare.
  SamplerSettings real = plain;
  real.realBabbleShare = 1;
  const MixtureSampler before(dir.path(), "train", plain), after(dir.path(), "train", real);
  int synthetic = 0;
  for (uint64_t i = 0; i < 60; ++i) {
    const MixtureItem a = before.draw(4, i), b = after.draw(4, i);
    ASSERT_EQ(b.noiseKind, "babble");
    EXPECT_EQ(a.speechPath, b.speechPath);
    EXPECT_EQ(a.params.snrDb, b.params.snrDb);
    const std::vector<float> noise = noiseOf(b), plainNoise = noiseOf(a);
    const double realTalkers = powerAt(noise, 200) + powerAt(noise, 300);
    // Some real talker has to be heard, or the relative bound that follows would say nothing.
    EXPECT_GT(realTalkers, 0);
    // The synthetic talkers' tones at 400 and 500 Hz must lie at least 60 dB below the real ones.
    EXPECT_LT(powerAt(noise, 400) + powerAt(noise, 500), 1e-6 * realTalkers) << "item " << i;
    // Counts the plain babbles in which a synthetic talker is clearly present, above a thousandth
    // of the noise's mean power.
    synthetic += powerAt(plainNoise, 400) + powerAt(plainNoise, 500) > 1e-3 * meanPower(plainNoise);
  }
  // Drawn by duration, the synthetic voices are most of a plain babble's talkers.
  EXPECT_GT(synthetic, 50);
}

TEST(MixtureSamplerNoiseKindsTest, RecordedKindsMakeTheirShareOfTheNoiseFromFiles) {
  using tinycorpus::Row;
  testsupport::TempDir dir;
  tinycorpus::write(dir.path(), {
      Row{"voice.flac", "speech", "klettres-data", "fr", "anna", "-", 20000, tinycorpus::sine(second, 200), "train"},
      Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(second, 50), "train"},
      Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000, tinycorpus::whiteNoise(second, 2), "train"},
      Row{"babble.flac", "noise", "babble", "-", "babble-train", "babble", 24000, tinycorpus::whiteNoise(second, 3), "train"},
      Row{"rain.flac", "noise", "game-ambience", "-", "rain", "ambience", 24000, tinycorpus::whiteNoise(second, 4), "train"},
  });
  struct Case {
    // Without a value the sampler's own choice applies, which differs from a share of 0, where
    // recorded noise is switched off.
    std::optional<double> share;
    double recorded;  // the ambience's expected share of the items
  };
  const int count = 1200;
  // Unset, the four kinds are equally likely, so ambience makes 1/4. At 0.8 the other three kinds
  // share the remaining fifth, about 240 of the 1200 items.
  for (const Case& c : {Case{std::nullopt, 0.25}, Case{0.8, 0.8}, Case{0, 0}}) {
    SamplerSettings s;
    s.cropSamples = second / 8;
    // With no babble mixed from voices, any item of kind babble must come from babble.flac.
    s.cleanOnlyShare = s.babbleShare = 0;
    s.recordedNoiseShare = c.share;
    const MixtureSampler sampler(dir.path(), "train", s);
    std::set<std::string> made;
    int recorded = 0;
    for (int i = 0; i < count; ++i) {
      const MixtureItem item = sampler.draw(5, static_cast<uint64_t>(i));
      if (item.noiseKind == "ambience") ++recorded;
      else made.insert(item.noiseKind);
    }
    // The margin is 48 items, around 300, 960 and 0 in turn. The -1 only labels the unset case in
    // a failure message.
    EXPECT_NEAR(recorded, c.recorded * count, 0.04 * count) << c.share.value_or(-1);
    // The babble files mix synthesised voices in: they are drawn with the made kinds.
    EXPECT_EQ(made, (std::set<std::string>{"babble", "hum", "white"}));
  }
}

TEST_F(MixtureSamplerTest, ASplitWithoutSpeechOrNoiseIsRefused) {
  // No row carries the split name test, so the constructor itself must throw, before any item is
  // drawn. The valid split has one voice and one noise, and that is enough.
  EXPECT_THROW(MixtureSampler(dir.path(), "test", settings()), std::runtime_error);
  EXPECT_NO_THROW(MixtureSampler(dir.path(), "valid", settings()));
}

}  // namespace
