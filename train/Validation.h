#pragma once

#include <vector>

#include "core/network/ReUseNetwork.h"
#include "corpus/MixtureSampler.h"

// A fixed set of validation mixtures, scored with the engine's own inference
// (weight preparation, forward pass, STFT and chunked enhancer), so that the
// figures are those of the model as it will ship.
struct ValidationScore {
  double siSdrImprovement = 0;  // mean over the noisy items, dB
  double cleanSiSdr = 0;        // mean over the clean-only items, dB
  double seconds = 0;           // time taken
};

std::vector<MixtureItem> validationItems(const MixtureSampler& sampler, uint64_t seed, int count);

ValidationScore validate(const TensorMap& weights, const std::vector<MixtureItem>& items);
