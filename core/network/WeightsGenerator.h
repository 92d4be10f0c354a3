#pragma once

#include <cstdint>

#include "core/network/Architecture.h"
#include "core/network/ReUseNetwork.h"

// Weights files for any configuration of the network, filled with seeded random
// values of sensible scale, for the tests and the benchmarks.

// Every tensor of networkTensors(config), in the configuration's element type.
TensorMap generateWeights(const NetworkConfig& config, uint64_t seed);
