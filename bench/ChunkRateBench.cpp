// Whether the engine's output pumps at the rate its chunks meet: steady noises
// alone and under a voice, through the real engine (`process --export none`),
// each scored on the residual (the output less its projection on the voice)
// by its level envelope's swing at the chunk rate, its folded range over the
// hop and its spread in the voice's pauses; the input's noise beside it. A
// recorded noise is run from four starts as well, for the part of the swing
// that the chunks put there rather than a cycle of the noise's own.
//
//   quietlark_bench_chunk_rate --engine build/quietlark_engine
//       --weights models/default.safetensors [--noise-file machine.flac]
//       [--seconds 40] [--work-dir DIR]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus/AudioClip.h"
#include "corpus/Mixing.h"
#include "corpus/Random.h"
#include "evaluation/ChildRun.h"
#include "evaluation/ChunkRateSwing.h"
#include "evaluation/EngineRun.h"

namespace {

constexpr std::int64_t kChunk = 60000, kHop = 45000;
constexpr double kTrackLevelDb = -30;
constexpr double kPauseBelowLoudestDb = 40;
// The envelope of no voice at all lies near -200 dB.
constexpr double kSilentVoiceDb = -150;

struct Options {
  EngineSetup engine{"build/quietlark_engine", "models/default.safetensors"};
  std::string noiseFile, workDir = "build/chunk-rate";
  double seconds = 40;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--engine") options.engine.executable = value;
    else if (flag == "--weights") options.engine.weights = value;
    else if (flag == "--noise-file") options.noiseFile = value;
    else if (flag == "--seconds") options.seconds = std::stod(value);
    else if (flag == "--work-dir") options.workDir = value;
    else throw std::invalid_argument("unknown option " + flag);
  }
  return options;
}

double gaussian(Random& random) {
  const double u = std::max(random.unit(), 1e-300), v = random.unit();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::acos(-1.0) * v);
}

// Pink: white noise through the sum of first-order sections of Kellet's
// refined filter (within 0.05 dB of -3 dB per octave above 10 Hz).
std::vector<float> pinkNoise(std::size_t n, std::uint64_t seed) {
  Random random(seed);
  double b[7] = {};
  std::vector<float> out(n);
  for (float& sample : out) {
    const double white = gaussian(random);
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    sample = static_cast<float>(b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362);
    b[6] = white * 0.115926;
  }
  return out;
}

// Brown: integrated white noise, leaking slowly (a pole at about 5 Hz) so
// that it does not wander off.
std::vector<float> brownNoise(std::size_t n, std::uint64_t seed) {
  Random random(seed);
  std::vector<float> out(n);
  double level = 0;
  for (float& sample : out) sample = static_cast<float>(level = 0.9993 * level + 0.02 * gaussian(random));
  return out;
}

// Mains hum: 50 Hz and seven harmonics falling by 0.6 each, over a faint hiss.
std::vector<float> humNoise(std::size_t n, std::uint64_t seed) {
  Random random(seed);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.05 * gaussian(random);
    for (int k = 0; k < 8; ++k) {
      sum += std::pow(0.6, k) * std::sin(2 * std::acos(-1.0) * 50.0 * (k + 1) * double(i) / corpusSampleRate + k);
    }
    out[i] = static_cast<float>(sum);
  }
  return out;
}

// The program's path on PATH (the child runner takes paths only).
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin";
  for (std::size_t begin = 0, end; begin <= folders.size(); begin = end + 1) {
    end = std::min(folders.find(':', begin), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(begin, end - begin)) / program;
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  throw std::runtime_error(program + " is not on PATH");
}

// Sentences by espeak-ng, resampled to 48 kHz by sox (3 s of them), with
// pauses of 0.7 to 2.3 s between them.
std::vector<float> spokenVoice(std::size_t n, const std::string& workDir) {
  const std::string said = workDir + "/said.wav", resampled = workDir + "/voice.wav";
  const ChildRun spoken = runToCompletion(
      onPath("espeak-ng"), {"-w", said, "-s", "150",
                    "The quick brown fox jumps over the lazy dog. Speech comes and goes between the pauses."});
  if (spoken.status != 0) throw std::runtime_error("espeak-ng: " + lastLine(spoken.error));
  const ChildRun sox = runToCompletion(onPath("sox"), {said, "-r", "48000", "-b", "32", "-e", "floating-point", resampled});
  if (sox.status != 0) throw std::runtime_error("sox: " + lastLine(sox.error));
  const std::vector<float> sentence = readClip(resampled, 0, std::min<std::int64_t>(clipLength(resampled), 144000));
  std::vector<float> voice(n, 0.0f);
  // Irregular gaps: sentences a fixed time apart would put a line in the
  // envelope's spectrum at their rate's harmonics (every 4 s gives one at
  // 1.0 Hz, beside the chunk rate).
  Random random(11);
  for (std::size_t at = corpusSampleRate / 2; at + sentence.size() < n;
       at += sentence.size() + static_cast<std::size_t>(random.uniform(0.7, 2.3) * corpusSampleRate)) {
    std::copy(sentence.begin(), sentence.end(), voice.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return voice;
}

// The frames where the voice is more than 40 dB below its loudest frame (all
// of them with no voice).
std::vector<bool> pauses(const std::vector<float>& clean) {
  const std::vector<double> envelope = levelEnvelopeDb(clean);
  double loudest = -INFINITY;
  for (double level : envelope) loudest = std::max(loudest, level);
  std::vector<bool> pause(envelope.size());
  const bool voiced = loudest > kSilentVoiceDb;
  for (std::size_t t = 0; t < envelope.size(); ++t) pause[t] = !voiced || envelope[t] < loudest - kPauseBelowLoudestDb;
  return pause;
}

// `signal` less its projection on `clean` (itself when there is no voice).
std::vector<float> residual(const std::vector<float>& signal, const std::vector<float>& clean) {
  double dot = 0, energy = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    dot += double(signal[i]) * clean[i];
    energy += double(clean[i]) * clean[i];
  }
  const double projection = energy > 0 ? dot / energy : 0;
  std::vector<float> rest(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) rest[i] = static_cast<float>(signal[i] - projection * clean[i]);
  return rest;
}

// `outputs` holds the run of the noise as it starts and, for a recorded
// noise, the runs of it started later (the chunks' part of the line).
void report(const std::string& name, const std::vector<float>& noisy, const std::vector<std::vector<float>>& outputs,
            const std::vector<float>& clean) {
  const std::vector<bool> pause = pauses(clean);
  std::vector<std::vector<float>> residuals;
  for (const std::vector<float>& output : outputs) residuals.push_back(residual(output, clean));
  const ChunkRateSwing in = chunkRateSwing(residual(noisy, clean), kHop, kChunk, pause);
  const ChunkRateSwing out = chunkRateSwing(residuals[0], kHop, kChunk, pause);
  const ChunkRateSwing whole = chunkRateSwing(residuals[0], kHop, kChunk);
  std::string chunksPart = "–";
  if (residuals.size() > 1) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%+.1f", gridLockedSwingDb(residuals, kHop, kChunk, pause));
    chunksPart = figure;
  }
  std::printf("| %s | %+.1f | %+.1f | %s | %+.1f | %.1f | %.1f | %.2f | %.2f | %.1f |\n", name.c_str(), in.swingDb,
              out.swingDb, chunksPart.c_str(), whole.swingDb, in.foldedRangeDb, out.foldedRangeDb, in.spreadDb,
              out.spreadDb, in.meanDb - out.meanDb);
  std::fflush(stdout);
}

// A recorded noise as the tracks start it, then started a quarter, a half
// and three quarters of a hop later, where the file is long enough: a cycle
// of the noise's own turns its phase against the chunks' grid by a quarter of
// its period near the chunk rate at each step. Generated noises have no cycle
// near the chunk rate and are run as they are.
std::vector<std::vector<float>> recordedNoiseStarts(const std::string& path, std::size_t n) {
  const auto samples = static_cast<std::int64_t>(n);
  const int starts = clipLength(path) >= samples + 3 * kHop / 4 ? 4 : 1;
  std::vector<std::vector<float>> noises;
  for (int k = 0; k < starts; ++k) noises.push_back(readClip(path, k * kHop / 4, samples));
  return noises;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  std::filesystem::create_directories(options.workDir);
  const auto n = static_cast<std::size_t>(options.seconds * corpusSampleRate);
  struct Noise {
    std::string name;
    std::vector<std::vector<float>> starts;  // the noise as it starts, then later starts of it
  };
  std::vector<Noise> noises = {{"pink", {pinkNoise(n, 1)}}, {"brown", {brownNoise(n, 2)}}, {"hum", {humNoise(n, 3)}}};
  if (!options.noiseFile.empty()) {
    noises.push_back({std::filesystem::path(options.noiseFile).stem().string(),
                      recordedNoiseStarts(options.noiseFile, n)});
  }
  const std::vector<float> voice = spokenVoice(n, options.workDir);
  std::printf("Residual of the engine's output at the chunk rate (%.4f Hz), %.0f s tracks at %.0f dBFS.\n",
              double(corpusSampleRate) / kHop, options.seconds, kTrackLevelDb);
  std::printf("Swing: the chunk rate's line over the median of 0.6-1.6 Hz, in the pauses (and over the whole\n"
              "residual); chunks' part: for a recorded noise, the line in the mean of four runs whose noise\n"
              "starts a quarter hop later each time, where the noise's own cycles cancel and the chunks' line\n"
              "stays (below 0 where there is none); folded: the level's range over the hop; spread: std of 20 ms\n"
              "frames in pauses; drop: input level less output level in pauses.\n\n");
  std::printf("| noise, SNR | swing in | swing out | chunks' part | out, whole | folded in | folded out | spread in "
              "| spread out | drop |\n|---|---|---|---|---|---|---|---|---|---|\n");
  const double snrs[] = {NAN, 0, 5, 10};
  for (const Noise& noise : noises) {
    for (double snr : snrs) {
      MixtureParams params;
      params.levelDb = kTrackLevelDb;
      params.snrDb = std::isnan(snr) ? 0 : snr;
      const std::vector<float> clean = std::isnan(snr) ? std::vector<float>(n, 0.0f) : voice;
      // The first start's mixture is the one scored against its input; the
      // later starts only add their outputs for the chunks' part.
      std::optional<Mixture> first;
      std::vector<std::vector<float>> outputs;
      for (const std::vector<float>& start : noise.starts) {
        const Mixture mixture = mixSignals(clean, start, params);
        const std::string input = options.workDir + "/input.wav", output = options.workDir + "/output.wav";
        writeFloatWav(mixture.noisy, input);
        runEngineOn(options.engine, input, options.workDir + "/work", output);
        outputs.push_back(readClip(output, 0, static_cast<int64_t>(n)));
        if (!first) first = mixture;
      }
      const std::string name = noise.name + (std::isnan(snr) ? ", alone" : ", " + std::to_string(int(snr)) + " dB");
      report(name, first->noisy, outputs, first->clean);
    }
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "quietlark_bench_chunk_rate: %s\n", error.what());
  return 1;
}
