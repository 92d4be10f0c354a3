// The trainer's command line: values land where they belong, and a bad value
// is refused with a message naming its flag.
#include <c10/core/impl/DeviceGuardImplInterface.h>
#include <gtest/gtest.h>
#include <torch/cuda.h>

#include <stdexcept>

#include "corpus/MixtureSampler.h"
#include "train/TrainOptions.h"

namespace {

// Runs the trainer's argument parser on short command lines and looks at the fields or the error
// that come out. Each test goes through parsed, which puts a corpus and a run in front of the
// flags under test, so parsed({}) shows the defaults. Some tests carry the result on into
// trainingSamplerSettings or fusedOpsFor to see what the options lead to. Refusals are expected as
// std::invalid_argument, and the device tests adapt to the machine they run on.
TrainOptions parsed(std::vector<std::string> extra) {
  std::vector<std::string> args{"--corpus", "c", "--run", "r"};
  args.insert(args.end(), extra.begin(), extra.end());
  return parseTrainOptions(args);
}

TEST(TrainOptionsTest, EncoderKernelsAreReadAsHeightByWidth) {
  // The sides differ so that a swap of height and width would show.
  const TrainOptions o = parsed({"--strided-kernel", "3x2", "--lifting-kernel", "1x1"});
  EXPECT_EQ(o.network.stridedKernel.height, 3);
  EXPECT_EQ(o.network.stridedKernel.width, 2);
  EXPECT_EQ(o.network.liftingKernel.height, 1);
}

TEST(TrainOptionsTest, SwitchesTakeNoValue) {
  // The order matters: a switch that took a value would swallow the flag after it, and --steps 7
  // at the end would no longer arrive.
  const TrainOptions o = parsed({"--level-path", "--resume", "--pass-through-start", "--steps", "7"});
  EXPECT_TRUE(o.levelPath);
  EXPECT_TRUE(o.resume);
  EXPECT_TRUE(o.passThroughStart);
  EXPECT_EQ(o.steps, 7);
  EXPECT_FALSE(parsed({}).levelPath);
}

TEST(TrainOptionsTest, MixtureSharesLand) {
  // No two shares have the same value, so one stored in another's field fails its check.
  const TrainOptions o = parsed({"--clean-share", "0.25", "--babble-share", "0.4", "--real-voice-share", "0.7",
                                 "--voice-band-noise-share", "0.9", "--room-share", "0.35", "--speed-share", "0.45",
                                 "--colour-share", "0.2", "--clip-share", "0.03", "--codec-share", "0.15",
                                 "--ffmpeg", "/opt/ffmpeg"});
  EXPECT_DOUBLE_EQ(o.cleanShare, 0.25);
  EXPECT_DOUBLE_EQ(o.babbleShare, 0.4);
  EXPECT_DOUBLE_EQ(o.realVoiceShare, 0.7);
  EXPECT_DOUBLE_EQ(o.voiceBandNoiseShare, 0.9);
  EXPECT_DOUBLE_EQ(o.roomShare, 0.35);
  EXPECT_DOUBLE_EQ(o.speedShare, 0.45);
  EXPECT_DOUBLE_EQ(o.colourShare, 0.2);
  EXPECT_DOUBLE_EQ(o.clipShare, 0.03);
  EXPECT_DOUBLE_EQ(o.codecShare, 0.15);
  EXPECT_EQ(o.ffmpeg, "/opt/ffmpeg");
  // Real voices make at least half of a run's items unless told otherwise.
  EXPECT_GE(parsed({}).realVoiceShare, 0.5);
  // The sampler's own share when the flag is absent, so old runs draw the same items.
  EXPECT_DOUBLE_EQ(parsed({}).babbleShare, SamplerSettings{}.babbleShare);
}

TEST(TrainOptionsTest, TheSamplerGetsTheRunsMixtureOptions) {
  // Again each number is used once, here to catch a mix-up in the copying from options to sampler
  // settings as well as in the parsing.
  const SamplerSettings s = trainingSamplerSettings(
      parsed({"--crop-seconds", "1.5", "--real-voice-share", "0.6", "--voice-band-noise-share", "0.8", "--room-share",
              "0.25", "--speed-share", "0.4", "--colour-share", "0.2", "--clip-share", "0.07", "--codec-share", "0.12",
              "--ffmpeg", "/opt/ffmpeg", "--clean-share", "0.15", "--babble-share", "0.3", "--continuous-share", "0.35",
              "--real-babble-share", "0.9", "--recorded-noise-share", "0.7", "--noise-colour-share", "0.45"}));
  // 1.5 s at 48000 samples a second.
  EXPECT_EQ(s.cropSamples, 72000);
  EXPECT_DOUBLE_EQ(s.realVoiceShare, 0.6);
  EXPECT_DOUBLE_EQ(s.voiceBandNoiseShare, 0.8);
  EXPECT_DOUBLE_EQ(s.roomShare, 0.25);
  EXPECT_DOUBLE_EQ(s.speedShare, 0.4);
  EXPECT_DOUBLE_EQ(s.colourShare, 0.2);
  EXPECT_DOUBLE_EQ(s.noiseColourShare, 0.45);
  EXPECT_DOUBLE_EQ(s.clipShare, 0.07);
  EXPECT_DOUBLE_EQ(s.codecShare, 0.12);
  EXPECT_EQ(s.ffmpeg, "/opt/ffmpeg");
  // The field's name differs from the flag's: --clean-share ends up in cleanOnlyShare.
  EXPECT_DOUBLE_EQ(s.cleanOnlyShare, 0.15);
  EXPECT_DOUBLE_EQ(s.babbleShare, 0.3);
  EXPECT_DOUBLE_EQ(s.realBabbleShare, 0.9);
  EXPECT_EQ(s.recordedNoiseShare, 0.7);
  EXPECT_DOUBLE_EQ(s.continuousShare, 0.35);
  // Without the flag, items are drawn as before it existed.
  EXPECT_DOUBLE_EQ(trainingSamplerSettings(parsed({})).continuousShare, 0);
  EXPECT_DOUBLE_EQ(trainingSamplerSettings(parsed({})).realBabbleShare, 0);
  // Checked as a truth value, unlike its neighbours, which are compared with 0.
  EXPECT_FALSE(trainingSamplerSettings(parsed({})).recordedNoiseShare);
  EXPECT_DOUBLE_EQ(trainingSamplerSettings(parsed({})).noiseColourShare, 0);
}

TEST(TrainOptionsTest, RefusesBadValuesNamingTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each entry pairs arguments with a part of the message they must cause. "3" lacks the
  // separator, while "3xx" has it but no number after it, so the two fail differently. The 3x3 and
  // 1x2 kernels each keep within 3 rows and 3 columns and are still refused, so the limit covers
  // both together. Shares are tried above 1 and, for --speed-share, below 0.
  const Case cases[] = {
      {{"--strided-kernel", "3"}, "--strided-kernel needs HxW"},
      {{"--strided-kernel", "3xx"}, "--strided-kernel needs a number"},
      {{"--lifting-kernel", "0x1"}, "--lifting-kernel needs sizes of at least 1"},
      {{"--strided-kernel", "4x1"}, "at most 3 rows and 3 columns"},
      {{"--strided-kernel", "3x3", "--lifting-kernel", "1x2"}, "at most 3 rows and 3 columns"},
      {{"--snr-min", "10", "--snr-max", "5"}, "--snr-min is above --snr-max"},
      {{"--batch", "1.5"}, "--batch needs a whole number"},
      {{"--babble-share", "1.5"}, "--babble-share is at most 1"},
      {{"--real-babble-share", "2"}, "--real-babble-share is at most 1"},
      {{"--recorded-noise-share", "1.2"}, "--recorded-noise-share is at most 1"},
      {{"--real-voice-share", "1.01"}, "--real-voice-share is at most 1"},
      {{"--codec-share", "2"}, "--codec-share is at most 1"},
      {{"--noise-colour-share", "1.5"}, "--noise-colour-share is at most 1"},
      {{"--speed-share", "-0.1"}, "--speed-share needs a number of at least 0"},
      {{"--device", "gpu"}, "--device needs cpu or cuda"},
      {{"--fused-ops", "fast"}, "--fused-ops needs kernels or compositions"},
      {{"--device", "cpu", "--mixed-precision"}, "--mixed-precision is for --device cuda only"},
  };
  for (const Case& c : cases) {
    try {
      parsed(c.args);
      // Reached only if nothing was thrown. It prints the first two arguments, so an entry needs
      // at least two.
      ADD_FAILURE() << c.args[0] << " " << c.args[1] << " was accepted";
    } catch (const std::invalid_argument& e) {
      // A substring is enough, which leaves the rest of the wording free. An exception of another
      // type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// The GPU when the machine has one, else the CPU; the engine's kernels on the
// CPU and their compositions elsewhere unless told.
TEST(TrainOptionsTest, TrainsOnTheGpuWhenThereIsOne) {
  const TrainOptions chosen = parsed({});
  // The expected default is worked out at run time, so the test holds on machines with and without
  // a GPU.
  EXPECT_EQ(chosen.device, torch::cuda::is_available() ? "cuda" : "cpu");
  EXPECT_EQ(fusedOpsFor(chosen.device), chosen.device == "cpu" ? FusedOps::kernels : FusedOps::compositions);
  // Both choices are spelled out, and on a machine with a GPU they go against the defaults, so the
  // flags must win.
  const TrainOptions cpu = parsed({"--device", "cpu", "--fused-ops", "compositions"});
  EXPECT_EQ(cpu.device, "cpu");
  EXPECT_EQ(cpu.fusedOps, FusedOps::compositions);
  // Without --fused-ops the field stays empty even when the device is given, which keeps a user's
  // choice distinct from the default that fusedOpsFor derives.
  EXPECT_FALSE(parsed({"--device", "cpu"}).fusedOps.has_value());
}

// Asked for where it cannot be had, CUDA is refused with the reason: a trainer
// built on an array library without it, or a machine without a GPU.
TEST(TrainOptionsTest, RefusesCudaWhereItCannotBeHadSayingWhy) {
  // With a GPU present the flag is valid and there is no refusal to look for.
  if (torch::cuda::is_available()) GTEST_SKIP() << "this machine has a GPU";
  // CUDA support registers its device guard even where no GPU is found, so this tells the two
  // reasons for a refusal apart.
  const bool builtWithCuda = c10::impl::hasDeviceGuardImpl(c10::DeviceType::CUDA);
  // The first entry names its type because the loop deduces the element type from it; bare braces
  // alone would not compile. The second adds a switch that is valid with cuda, so the device must
  // still be what is refused.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--device", "cuda"},
                                               {"--device", "cuda", "--mixed-precision"}}) {
    try {
      parsed(args);
      ADD_FAILURE() << "--device cuda was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string reason = builtWithCuda ? "no GPU found" : "array library without CUDA";
      // Flag and reason are looked for separately, so text may stand between them.
      EXPECT_NE(std::string(e.what()).find("--device cuda: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
