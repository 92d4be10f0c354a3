#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/network/Architecture.h"

// Floating-point operations of one forward pass, multiply-adds counted as
// two, found by walking the network's structure (NetworkStructure.h) with a
// set of operations that computes only shapes and counts what each step would
// compute. A change to the network changes the count with it.

// Which implementation's steps are counted where the two differ: the
// trainer's, which computes every head channel and each direction's out_proj
// apart from the merge's product, or the engine's, which computes channel 0
// of each head and folds the out_proj products into the merge's.
enum class CountedSteps { training, engine };

// By the profile's marks (bench/LayerProfile.h): "encoder_conv",
// "decoder_conv", "mamba_in_proj", "mamba_x_proj", "mamba_conv_silu",
// "mamba_selective_scan" (the step sizes' product and the state updates) and
// "mamba_out_proj_merge". Norms are not counted.
struct FlopCount {
  std::map<std::string, double> byScope;
  double total() const;
  double of(const std::string& scope) const;
};

// One pass over `frames` STFT frames of `bins` bins through the first
// `blockCount` blocks of the network of `config`. Given the engine's loaded
// weights, the engine's count leaves out the stages they make identities,
// which its pass skips.
FlopCount countForwardFlops(const NetworkConfig& config, int64_t bins, int64_t frames, int blockCount,
                            CountedSteps steps, const NetworkWeights* loaded = nullptr);
