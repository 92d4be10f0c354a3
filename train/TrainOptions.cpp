/*
 * Turns a command line into a TrainOptions, and those options into the sampler's settings. The
 * parser walks the words from left to right: switches without a value are compared one by one, and
 * other words are looked up in a table of setters, which read the following word as text or
 * through the small number helpers. Only when the whole line is read are the values checked
 * against fixed limits and against each other, so the order of flags does not matter. The device
 * is settled last, because two of the options depend on which one it turns out to be.
 */
#include "train/TrainOptions.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "corpus/AudioClip.h"
#include "platform/DecimalText.h"

namespace {

// The base of the number helpers. Infinity and NaN are refused here because later range checks
// could not catch a NaN: a comparison such as share > 1 is false for it, and it would pass as a
// valid share.
double signedNumber(const std::string& flag, const std::string& text) {
  const std::optional<double> value = parseDouble(text);
  if (!value || !std::isfinite(*value)) throw std::invalid_argument(flag + " needs a number, not \"" + text + "\"");
  return *value;
}

// Adds the lower bound to signedNumber, so a flag read through here needs at most an upper bound
// in check. Only the two signal-to-noise limits skip this step, since a ratio in decibels may well
// be negative.
double number(const std::string& flag, const std::string& text) {
  const double value = signedNumber(flag, text);
  if (value < 0) throw std::invalid_argument(flag + " needs a number of at least 0, not \"" + text + "\"");
  return value;
}

// Reads by way of a double, so whole numbers come through exactly up to 2^53; above that,
// neighbouring integers can share one double.
int64_t count(const std::string& flag, const std::string& text) {
  const double value = number(flag, text);
  // The cast drops the fraction, so a value equals its round trip only when it has none: 2.5
  // becomes 2, differs and is refused, while 3 comes back as 3.
  if (value != static_cast<double>(static_cast<int64_t>(value))) {
    throw std::invalid_argument(flag + " needs a whole number, not \"" + text + "\"");
  }
  return static_cast<int64_t>(value);
}

// "HxW", as in 3x3: height along time, width along frequency.
KernelSize kernel(const std::string& flag, const std::string& text) {
  // Splits at the first x: in "3x2" it stands at index 1, so the text before it gives height 3 and
  // the text after it gives width 2. An empty side is left to count to judge.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw std::invalid_argument(flag + " needs HxW, as in 3x3, not \"" + text + "\"");
  const KernelSize size{count(flag, text.substr(0, x)), count(flag, text.substr(x + 1))};
  // count accepts 0, which no kernel can have, so a text such as 3x0 is turned away here.
  if (size.height < 1 || size.width < 1) throw std::invalid_argument(flag + " needs sizes of at least 1");
  return size;
}

using Setter = std::function<void(TrainOptions&, const std::string& flag, const std::string& value)>;

// Maps each flag that takes a value to the code that stores it. A setter is handed the flag's own
// name so that the number helpers can put it in their messages. Each setter simply overwrites its
// field, so a flag given twice keeps its last value. A flag added here is recognised by the parser
// at once, but its upper limit belongs in check and its mention in trainUsage.
const std::map<std::string, Setter>& valuedFlags() {
  // Built once, on the first call, and returned by reference. The parser compares an iterator from
  // one call with end() from another, which is valid only because both calls give the same map.
  static const std::map<std::string, Setter> flags{
      {"--corpus", [](TrainOptions& o, auto&, auto& v) { o.corpus = v; }},
      {"--run", [](TrainOptions& o, auto&, auto& v) { o.run = v; }},
      {"--init", [](TrainOptions& o, auto&, auto& v) { o.init = v; }},
      {"--c1", [](TrainOptions& o, auto& f, auto& v) { o.network.liftingChannels = count(f, v); }},
      {"--cd", [](TrainOptions& o, auto& f, auto& v) { o.network.denseChannels = count(f, v); }},
      {"--cu", [](TrainOptions& o, auto& f, auto& v) { o.network.upChannels = count(f, v); }},
      {"--lifting-kernel", [](TrainOptions& o, auto& f, auto& v) { o.network.liftingKernel = kernel(f, v); }},
      {"--strided-kernel", [](TrainOptions& o, auto& f, auto& v) { o.network.stridedKernel = kernel(f, v); }},
      {"--d", [](TrainOptions& o, auto& f, auto& v) { o.network.innerWidth = count(f, v); }},
      {"--k", [](TrainOptions& o, auto& f, auto& v) { o.network.convLength = count(f, v); }},
      {"--r", [](TrainOptions& o, auto& f, auto& v) { o.network.stepRank = count(f, v); }},
      {"--active-blocks", [](TrainOptions& o, auto& f, auto& v) { o.activeBlocks = static_cast<int>(count(f, v)); }},
      {"--grown-norm-share", [](TrainOptions& o, auto& f, auto& v) { o.grownNormShare = number(f, v); }},
      {"--batch", [](TrainOptions& o, auto& f, auto& v) { o.batchSize = count(f, v); }},
      {"--crop-seconds", [](TrainOptions& o, auto& f, auto& v) { o.cropSeconds = number(f, v); }},
      {"--snr-min", [](TrainOptions& o, auto& f, auto& v) { o.snrMinDb = signedNumber(f, v); }},
      {"--snr-max", [](TrainOptions& o, auto& f, auto& v) { o.snrMaxDb = signedNumber(f, v); }},
      {"--clean-share", [](TrainOptions& o, auto& f, auto& v) { o.cleanShare = number(f, v); }},
      {"--babble-share", [](TrainOptions& o, auto& f, auto& v) { o.babbleShare = number(f, v); }},
      {"--real-babble-share", [](TrainOptions& o, auto& f, auto& v) { o.realBabbleShare = number(f, v); }},
      {"--recorded-noise-share", [](TrainOptions& o, auto& f, auto& v) { o.recordedNoiseShare = number(f, v); }},
      {"--real-voice-share", [](TrainOptions& o, auto& f, auto& v) { o.realVoiceShare = number(f, v); }},
      {"--voice-band-noise-share", [](TrainOptions& o, auto& f, auto& v) { o.voiceBandNoiseShare = number(f, v); }},
      {"--room-share", [](TrainOptions& o, auto& f, auto& v) { o.roomShare = number(f, v); }},
      {"--speed-share", [](TrainOptions& o, auto& f, auto& v) { o.speedShare = number(f, v); }},
      {"--continuous-share", [](TrainOptions& o, auto& f, auto& v) { o.continuousShare = number(f, v); }},
      {"--colour-share", [](TrainOptions& o, auto& f, auto& v) { o.colourShare = number(f, v); }},
      {"--noise-colour-share", [](TrainOptions& o, auto& f, auto& v) { o.noiseColourShare = number(f, v); }},
      {"--clip-share", [](TrainOptions& o, auto& f, auto& v) { o.clipShare = number(f, v); }},
      {"--codec-share", [](TrainOptions& o, auto& f, auto& v) { o.codecShare = number(f, v); }},
      {"--ffmpeg", [](TrainOptions& o, auto&, auto& v) { o.ffmpeg = v; }},
      {"--steps", [](TrainOptions& o, auto& f, auto& v) { o.steps = count(f, v); }},
      {"--stop-after-minutes", [](TrainOptions& o, auto& f, auto& v) { o.stopAfterMinutes = number(f, v); }},
      {"--lr", [](TrainOptions& o, auto& f, auto& v) { o.learningRate = number(f, v); }},
      {"--final-lr", [](TrainOptions& o, auto& f, auto& v) { o.finalLearningRate = number(f, v); }},
      {"--warmup", [](TrainOptions& o, auto& f, auto& v) { o.warmupSteps = count(f, v); }},
      {"--weight-decay", [](TrainOptions& o, auto& f, auto& v) { o.weightDecay = number(f, v); }},
      {"--clip", [](TrainOptions& o, auto& f, auto& v) { o.clipNorm = number(f, v); }},
      {"--loss-magnitude", [](TrainOptions& o, auto& f, auto& v) { o.losses.magnitude = number(f, v); }},
      {"--loss-complex", [](TrainOptions& o, auto& f, auto& v) { o.losses.complex = number(f, v); }},
      {"--loss-phase", [](TrainOptions& o, auto& f, auto& v) { o.losses.phase = number(f, v); }},
      {"--loss-waveform", [](TrainOptions& o, auto& f, auto& v) { o.losses.waveform = number(f, v); }},
      {"--loss-consistency", [](TrainOptions& o, auto& f, auto& v) { o.losses.consistency = number(f, v); }},
      {"--loss-si-sdr", [](TrainOptions& o, auto& f, auto& v) { o.losses.siSdr = number(f, v); }},
      {"--loss-sdr", [](TrainOptions& o, auto& f, auto& v) { o.losses.sdr = number(f, v); }},
      {"--loss-under-voice", [](TrainOptions& o, auto& f, auto& v) { o.losses.underVoice = number(f, v); }},
      {"--loss-steady-residual", [](TrainOptions& o, auto& f, auto& v) { o.losses.steadyResidual = number(f, v); }},
      {"--loss-noise-floor", [](TrainOptions& o, auto& f, auto& v) { o.losses.noiseFloor = number(f, v); }},
      {"--loss-multi-resolution", [](TrainOptions& o, auto& f, auto& v) { o.losses.multiResolution = number(f, v); }},
      {"--seed", [](TrainOptions& o, auto& f, auto& v) { o.seed = static_cast<uint64_t>(count(f, v)); }},
      {"--threads", [](TrainOptions& o, auto& f, auto& v) { o.threads = static_cast<int>(count(f, v)); }},
      {"--device", [](TrainOptions& o, auto&, auto& v) { o.device = v; }},
      {"--fused-ops", [](TrainOptions& o, auto&, auto& v) { o.fusedOps = parseFusedOps(v); }},
      {"--loader-threads", [](TrainOptions& o, auto& f, auto& v) { o.loaderThreads = static_cast<int>(count(f, v)); }},
      {"--checkpoint-minutes", [](TrainOptions& o, auto& f, auto& v) { o.checkpointMinutes = number(f, v); }},
      {"--validate-every", [](TrainOptions& o, auto& f, auto& v) { o.validateEvery = count(f, v); }},
      {"--validation-items", [](TrainOptions& o, auto& f, auto& v) { o.validationItems = static_cast<int>(count(f, v)); }},
      {"--validation-seconds", [](TrainOptions& o, auto& f, auto& v) { o.validationSeconds = number(f, v); }},
      {"--log-every", [](TrainOptions& o, auto& f, auto& v) { o.logEvery = count(f, v); }},
  };
  return flags;
}

// Holds the rules that a single setter can't decide, or that must hold for defaults too. It stops
// at the first rule broken, so a line with several mistakes reports one at a time.
void check(const TrainOptions& o) {
  // An empty string is the default, so it stands for a flag that was not given; an explicit empty
  // value is refused in the same way.
  if (o.corpus.empty()) throw std::invalid_argument("--corpus is required");
  if (o.run.empty()) throw std::invalid_argument("--run is required");
  if (o.batchSize < 1) throw std::invalid_argument("--batch needs at least 1");
  // The engine's front end mirrors half a frame at each end of a crop.
  if (o.cropSeconds < 0.05) throw std::invalid_argument("--crop-seconds needs at least 0.05");
  // The two unpadded encoder convolutions shrink the map by their kernels less
  // one; past two positions the decoders no longer give back every frame and bin.
  const KernelSize& lifting = o.network.liftingKernel;
  // Each kernel takes its size less one off the map, so two heights a and b shrink it by a + b -
  // 2, and the limit of two positions becomes a + b <= 4. A 3x3 with a 1x1 gives 4 and passes; a
  // 3x3 with a 2x2 gives 5 and is refused. Widths follow the same rule.
  const KernelSize& strided = o.network.stridedKernel;
  if (lifting.height + strided.height > 4 || lifting.width + strided.width > 4) {
    throw std::invalid_argument("the lifting and strided kernels together span at most 3 rows and 3 columns");
  }
  // Both name the source of a new network's weights, so only one can apply.
  if (o.passThroughStart && !o.init.empty()) throw std::invalid_argument("--init and --pass-through-start exclude each other");
  // No flag sets blockCount, so the bound is the one NetworkConfig starts with; the number in the
  // message is written out by hand and has to follow it.
  if (o.activeBlocks > o.network.blockCount) throw std::invalid_argument("--active-blocks is at most 30");
  if (o.loaderThreads < 1) throw std::invalid_argument("--loader-threads needs at least 1");
  // Equal limits pass.
  if (o.snrMinDb > o.snrMaxDb) throw std::invalid_argument("--snr-min is above --snr-max");
  // Pairs each share with its flag so that one loop can test them and name the culprit. An unset
  // recorded-noise share counts as 0 here, which always passes. The grown-norm share is left out
  // because it scales norms, so values above 1 are accepted.
  const std::pair<const char*, double> shares[] = {
      {"--clean-share", o.cleanShare}, {"--babble-share", o.babbleShare},
      {"--real-babble-share", o.realBabbleShare}, {"--recorded-noise-share", o.recordedNoiseShare.value_or(0)},
      {"--real-voice-share", o.realVoiceShare},
      {"--voice-band-noise-share", o.voiceBandNoiseShare}, {"--room-share", o.roomShare},
      {"--speed-share", o.speedShare}, {"--continuous-share", o.continuousShare},
      {"--colour-share", o.colourShare}, {"--noise-colour-share", o.noiseColourShare},
      {"--clip-share", o.clipShare},
      {"--codec-share", o.codecShare}};
  // Together with the lower bound in number, this keeps the shares given on the command line
  // within 0 to 1, both ends included.
  for (const auto& [flag, share] : shares)
    if (share > 1) throw std::invalid_argument(std::string(flag) + " is at most 1");
  // Trainer::logStep takes the step modulo this value, so 0 would divide by zero. --validate-every
  // may be 0 because the trainer tests for that before its own modulo.
  if (o.logEvery < 1) throw std::invalid_argument("--log-every needs at least 1");
}

// The device, and the code for the fused operations, as asked or as the
// machine suits. The engine's kernels read host memory only, and bfloat16
// autocast is worth having on a GPU alone: the CPU path trains in float32.
void place(TrainOptions& o) {
  // Resolved first because the tests below compare against the final name. With --mixed-precision
  // and no --device, a machine without a GPU resolves to "cpu" and the option is refused, although
  // the user never named the CPU.
  o.device = trainingDevice(o.device);
  // Only an explicit request for the kernels can fail here. An unset optional never equals a
  // value, so it passes through on any device and the choice is left to the network.
  if (o.fusedOps == FusedOps::kernels && o.device != "cpu") {
    throw std::invalid_argument("--fused-ops kernels runs the engine's CPU kernels and needs --device cpu");
  }
  if (o.mixedPrecision && o.device == "cpu") {
    throw std::invalid_argument("--mixed-precision is for --device cuda only: on the CPU the trainer computes in float32");
  }
}

}  // namespace

// Starts from the defaults in the struct, applies the words in order, then checks and resolves the
// result, so a caller gets either complete options or an exception.
TrainOptions parseTrainOptions(const std::vector<std::string>& args) {
  TrainOptions options;
  // These sizes replace the ones NetworkConfig starts with. They have to be set before the loop,
  // or they would overwrite what --c1, --cd, --cu and --d asked for.
  options.network.liftingChannels = options.network.denseChannels = options.network.upChannels = 16;
  options.network.innerWidth = 16;
  for (size_t i = 0; i < args.size(); ++i) {
    // A switch consumes one word only, and the continue keeps it away from the table, where it
    // would be reported as unknown.
    if (args[i] == "--resume") {
      options.resume = true;
      continue;
    }
    if (args[i] == "--pass-through-start") {
      options.passThroughStart = true;
      continue;
    }
    if (args[i] == "--level-path") {
      options.levelPath = true;
      continue;
    }
    if (args[i] == "--mixed-precision") {
      options.mixedPrecision = true;
      continue;
    }
    if (args[i] == "--recompute-blocks") {
      options.recomputeBlocks = true;
      continue;
    }
    // The match is on the whole word, so the --flag=value form is not recognised.
    const auto found = valuedFlags().find(args[i]);
    if (found == valuedFlags().end()) throw std::invalid_argument("unknown option \"" + args[i] + "\"");
    // Must come before the setter call, which reads args[i + 1]; a valued flag as the last word
    // would otherwise read past the end.
    if (i + 1 == args.size()) throw std::invalid_argument(args[i] + " needs a value");
    // The following word is taken as the value whatever it looks like, dashes included, which is
    // what lets --snr-min take -5.
    found->second(options, args[i], args[i + 1]);
    // Steps over the value; the loop's own increment then moves on to the next flag.
    ++i;
  }
  check(options);
  place(options);
  return options;
}

// Copies the data options field by field. A sampler setting that is not assigned here keeps the
// sampler's default, so a new data flag has no effect on training until it is added to this list.
SamplerSettings trainingSamplerSettings(const TrainOptions& o) {
  SamplerSettings settings;
  // Seconds times samples per second, with any fraction of a sample cut off.
  settings.cropSamples = static_cast<int64_t>(o.cropSeconds * corpusSampleRate);
  settings.snrMinDb = o.snrMinDb;
  settings.snrMaxDb = o.snrMaxDb;
  settings.cleanOnlyShare = o.cleanShare;
  settings.babbleShare = o.babbleShare;
  settings.realBabbleShare = o.realBabbleShare;
  // Copied as an optional, so an unset share, where kinds are drawn alike, stays distinct from an
  // explicit 0.
  settings.recordedNoiseShare = o.recordedNoiseShare;
  settings.realVoiceShare = o.realVoiceShare;
  settings.voiceBandNoiseShare = o.voiceBandNoiseShare;
  settings.roomShare = o.roomShare;
  settings.speedShare = o.speedShare;
  settings.continuousShare = o.continuousShare;
  settings.colourShare = o.colourShare;
  settings.noiseColourShare = o.noiseColourShare;
  settings.clipShare = o.clipShare;
  settings.codecShare = o.codecShare;
  settings.ffmpeg = o.ffmpeg;
  return settings;
}

// Written by hand and not derived from the table, so a flag that is added, renamed or given
// another default needs its line changed here as well.
std::string trainUsage() {
  return "usage: quietlark_train --corpus DIR --run DIR [--resume] [--init WEIGHTS | --pass-through-start]\n"
         "           [--level-path]\n"
         "  network: [--c1 N] [--cd N] [--cu N] [--d N] [--k N] [--r N] [--active-blocks N]\n"
         "           [--grown-norm-share X] (blocks added on resuming copy trained ones, norms scaled by X)\n"
         "           [--lifting-kernel HxW] [--strided-kernel HxW] (together at most 3x3; --init grows smaller ones)\n"
         "  data: [--batch N] [--crop-seconds S] [--snr-min DB] [--snr-max DB] [--clean-share X]\n"
         "        [--babble-share X] [--real-babble-share X] [--recorded-noise-share X]\n"
         "        [--real-voice-share X] [--voice-band-noise-share X] [--room-share X] [--speed-share X]\n"
         "        [--continuous-share X] [--colour-share X] [--noise-colour-share X]\n"
         "        [--clip-share X] [--codec-share X]\n"
         "        [--ffmpeg PATH] [--seed N] [--loader-threads N] (default 2; a GPU's steps want more)\n"
         "  schedule: [--steps N] [--stop-after-minutes M] [--lr X] [--final-lr X] [--warmup N]\n"
         "            [--weight-decay X] [--clip X]\n"
         "  losses: [--loss-magnitude W] [--loss-complex W] [--loss-phase W] [--loss-waveform W]\n"
         "          [--loss-consistency W] [--loss-si-sdr W] [--loss-sdr W] [--loss-under-voice W]\n"
         "          [--loss-multi-resolution W] [--loss-steady-residual W]\n"
         "          [--loss-noise-floor W]\n"
         "  run: [--threads N] [--checkpoint-minutes M] [--validate-every N] [--validation-items N]\n"
         "       [--validation-seconds S] [--log-every N]\n"
         "  device: [--device cpu|cuda] (default: the GPU when there is one) [--mixed-precision] (cuda only)\n"
         "          [--fused-ops kernels|compositions] (default: the engine's kernels on the CPU)\n"
         "  memory: [--recompute-blocks] (the blocks' arrays computed again in the backward pass, not kept)\n";
}
