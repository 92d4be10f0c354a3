// What a training item costs to make, with each augmentation alone and with
// the trainer's defaults, on one thread; and how much of a band-limited
// voice's input lies above its band, the part its target lacks, with the
// noise left whole and with the noise limited to the voice's band.
//   quietlark_bench_sampler --corpus DIR [--items N] [--crop-seconds S] [trainer options…]
// Trainer options (as --room-share 0.5) change the defaults measured.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/Mixing.h"
#include "corpus/MixtureSampler.h"
#include "train/TrainOptions.h"

namespace {

constexpr uint64_t benchSeed = 77;

double millisecondsPerItem(const MixtureSampler& sampler, int items) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < items; ++i) sampler.draw(benchSeed, static_cast<uint64_t>(i));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / items;
}

// Of the items whose voice is band-limited (below 16 kHz), the mean share of
// the input's energy that lies above the voice's band and is not in the
// target (what the network is taught to take away there), in dB, and how many
// items there were.
std::pair<double, int> inputAboveVoiceBandDb(const MixtureSampler& sampler, int items) {
  double sum = 0;
  int counted = 0;
  for (int i = 0; i < items; ++i) {
    const MixtureItem item = sampler.draw(benchSeed, static_cast<uint64_t>(i));
    if (item.speechBandwidthHz >= 16000 || item.params.cleanOnly) continue;
    const std::vector<float>& noisy = item.mixture.noisy;
    std::vector<float> lacking(noisy.size());
    for (std::size_t n = 0; n < noisy.size(); ++n) lacking[n] = noisy[n] - item.mixture.clean[n];
    const double above = energyShareAbove(lacking.data(), lacking.size(), item.speechBandwidthHz);
    sum += above * meanPower(lacking) / meanPower(noisy);
    ++counted;
  }
  return {counted ? 10 * std::log10(sum / counted) : NAN, counted};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args{"--run", "unused"};
  int items = 48;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) {
      items = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    args.emplace_back(argv[i]);
  }
  const TrainOptions options = parseTrainOptions(args);
  const SamplerSettings defaults = trainingSamplerSettings(options);
  SamplerSettings plain = defaults;
  plain.roomShare = plain.speedShare = plain.colourShare = plain.clipShare = plain.codecShare = 0;

  struct Configuration {
    const char* name;
    std::function<void(SamplerSettings&)> change;
  };
  const Configuration configurations[] = {
      {"no augmentation", [](SamplerSettings&) {}},
      {"every item in a room", [](SamplerSettings& s) { s.roomShare = 1; }},
      {"every item sped", [](SamplerSettings& s) { s.speedShare = 1; }},
      {"every item coloured", [](SamplerSettings& s) { s.colourShare = 1; }},
      {"every item clipped", [](SamplerSettings& s) { s.clipShare = 1; }},
      {"every item coded", [](SamplerSettings& s) { s.codecShare = 1; }},
  };
  std::printf("items of %.2f s, %d each, one thread\n", options.cropSeconds, items);
  for (const Configuration& c : configurations) {
    SamplerSettings settings = plain;
    c.change(settings);
    const MixtureSampler sampler(options.corpus, "train", settings);
    std::printf("%-24s %8.1f ms per item\n", c.name, millisecondsPerItem(sampler, items));
  }
  const MixtureSampler trained(options.corpus, "train", defaults);
  const double perItem = millisecondsPerItem(trained, items);
  std::printf("%-24s %8.1f ms per item, %.0f ms per batch of %lld\n", "the trainer's defaults", perItem,
              perItem * static_cast<double>(options.batchSize), static_cast<long long>(options.batchSize));

  for (double share : {0.0, 1.0}) {
    SamplerSettings settings = defaults;
    settings.voiceBandNoiseShare = share;
    const auto [db, counted] = inputAboveVoiceBandDb(MixtureSampler(options.corpus, "train", settings), items);
    std::printf("voice-band noise share %.0f: input above a band-limited voice's band, not in its target: %6.1f dB of the input (%d items)\n",
                share, db, counted);
  }
  return 0;
}
