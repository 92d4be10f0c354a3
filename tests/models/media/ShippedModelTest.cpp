// The shipped model through the engine's `process`: a noisy voice comes out
// cleaner and a clean one unharmed. A fault anywhere on the network's road
// (weights, front end, forward pass, chunking) shows up here as lost decibels.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "corpus/AudioClip.h"
#include "corpus/Measures.h"
#include "corpus/unit/TinyCorpus.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The macro has to come from the build; the model is looked up beside the directory it names.
std::string shippedModel() { return std::string(QUIETLARK_TEST_SOURCE_DIR) + "/../models/default.safetensors"; }

// Summed in double, because a float total would lose the small squares of a long clip.
double energy(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return sum;
}

std::vector<float> readWhole(const std::string& path) { return readClip(path, 0, clipLength(path)); }

// Runs `process --export none` on `input` and returns after.wav.
std::vector<float> enhanced(const TempDir& dir, const std::string& input, const std::string& name) {
  // Each name gets its own work directory, so two runs in one TempDir cannot mix their files.
  const std::string work = dir.file("work-" + name);
  const auto result = testsupport::runCommand({testsupport::enginePath(), "process", "--input", input, "--work-dir",
                                               work, "--weights", shippedModel(), "--export", "none"});
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  return readWhole(work + "/after.wav");
}

class ShippedModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing model is reported as
    // such and not as a bad score.
    ASSERT_TRUE(std::filesystem::exists(shippedModel())) << shippedModel();
    const std::string spoken = dir_.file("spoken.wav");
    const auto said = testsupport::runCommand(
        {"/usr/bin/espeak-ng", "-v", "en", "-w", spoken,
         "Please call Stella. Ask her to bring these things with her from the store: six spoons of fresh snow "
         "peas, five thick slabs of blue cheese, and maybe a snack for her brother Bob."});
    ASSERT_EQ(said.status, 0) << said.err;
    clean_ = dir_.file("clean.flac");
    // Brought to 48 kHz mono to match the noise; the halved volume leaves headroom for what is
    // added below.
    testsupport::makeMedia({"-i", spoken, "-af", "aresample=48000,volume=0.5", "-ac", "1", clean_});
    const std::string pink = dir_.file("pink.flac");
    // The fixed seed makes the noise repeatable. Its 30 seconds must outlast the speech, because
    // the mixing loop reads one noise sample for every speech sample.
    testsupport::makeMedia(
        {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=30:seed=4", pink});
    speech_ = readWhole(clean_);
    std::vector<float> noise = readClip(pink, 0, static_cast<int64_t>(speech_.size()));
    // Pink noise as loud as the speech: 0 dB SNR.
    const double gain = std::sqrt(energy(speech_) / energy(noise));
    noisy_ = speech_;
    // Energy grows with the square of the gain, hence the root above: noise with a quarter of the
    // speech's energy is doubled.
    for (size_t i = 0; i < noisy_.size(); ++i) noisy_[i] += static_cast<float>(gain * noise[i]);
    noisyPath_ = dir_.file("noisy.flac");
    tinycorpus::writeFlac(noisyPath_, noisy_);
    noisy_ = readWhole(noisyPath_);  // as the engine reads it, 16-bit
  }

  TempDir dir_;
  std::string clean_, noisyPath_;
  // `speech_` is the reference for both scores, and `noisy_` gives the score before cleaning.
  std::vector<float> speech_, noisy_;
};

TEST_F(ShippedModelTest, ImprovesANoisyVoiceBySixDecibels) {
  const std::vector<float> out = enhanced(dir_, noisyPath_, "noisy");
  // Fatal, because siSdr below reads speech_.size() samples through a bare pointer. The measure
  // also compares sample by sample, so a shifted output would score badly.
  ASSERT_EQ(out.size(), speech_.size());
  const double before = siSdr(noisy_.data(), speech_.data(), speech_.size());
  const double after = siSdr(out.data(), speech_.data(), speech_.size());
  EXPECT_GE(after - before, 6.0) << "SI-SDR " << before << " dB in, " << after << " dB out";
}

TEST_F(ShippedModelTest, LeavesACleanVoiceClean) {
  const std::vector<float> out = enhanced(dir_, clean_, "clean");
  ASSERT_EQ(out.size(), speech_.size());
  // An absolute floor, since the input is itself the reference and there is no gain to measure. At
  // 20 dB the error has a hundredth of the speech's energy.
  EXPECT_GE(siSdr(out.data(), speech_.data(), speech_.size()), 20.0);
}

}  // namespace
