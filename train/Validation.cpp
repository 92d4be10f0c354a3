/*
 * Draws a numbered set of mixtures and scores the enhancer's output on them by SI-SDR, averaging
 * noisy and clean-only items separately.
 */
#include "train/Validation.h"

#include <chrono>

#include "core/Enhancer.h"
#include "corpus/Measures.h"

namespace {

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  // An empty list gives 0, so a score of 0 dB can also mean that the set had no item of that kind.
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

}  // namespace

std::vector<MixtureItem> validationItems(const MixtureSampler& sampler, uint64_t seed, int count) {
  std::vector<MixtureItem> items;
  for (int i = 0; i < count; ++i) items.push_back(sampler.draw(seed, static_cast<uint64_t>(i)));
  return items;
}

ValidationScore validate(const TensorMap& weights, const std::vector<MixtureItem>& items) {
  // The clock starts before the enhancer is built, so preparing the weights counts in the time.
  const auto start = std::chrono::steady_clock::now();
  const Enhancer enhancer(ReUseNetwork(weights, at::kFloat), kEngineChunkSeconds, kEngineHopPortion);
  std::vector<double> improvements, clean;
  for (const MixtureItem& item : items) {
    const std::vector<float>& noisy = item.mixture.noisy;
    const std::vector<float>& target = item.mixture.clean;
    const std::vector<float> out = enhancer.run(noisy, [](int64_t, int64_t) {}, [] { return false; });
    const double score = siSdr(out.data(), target.data(), target.size());
    if (item.params.cleanOnly) {
      clean.push_back(score);
    } else {
      // Output at 12 dB from a mixture at 5 dB counts as 7. Clean-only items keep their plain
      // score instead.
      improvements.push_back(score - siSdr(noisy.data(), target.data(), target.size()));
    }
  }
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return {mean(improvements), mean(clean), taken.count()};
}
