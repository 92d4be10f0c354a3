#pragma once

#include <ATen/Tensor.h>

#include <cstdint>

#include "core/ReUseNetwork.h"

// Weights files for any configuration of the network, filled with seeded random
// values of sensible scale, for the tests and the benchmarks.

struct KernelSize {
  int64_t height = 1;  // along time in the encoder, along the map's axis 1
  int64_t width = 1;
};

// Everything a weights file leaves open. The block interface is always 64
// channels wide, the dense-block kernels 3 × 3 and the Mamba state 16 values.
struct NetworkConfig {
  int64_t liftingChannels = 64;  // C1
  int64_t denseChannels = 64;    // Cd, each dense-block layer
  int64_t upChannels = 64;       // Cu, after a sub-pixel fold
  int64_t headChannels = 1;      // Co, of which the network reads channel 0
  KernelSize liftingKernel{1, 1};
  KernelSize stridedKernel{1, 3};  // stride (4, 2)
  KernelSize subPixelKernel{1, 3};
  KernelSize headKernel{1, 1};
  int64_t innerWidth = 128;  // D
  int64_t convLength = 4;    // K
  int64_t stepRank = 4;      // R
  int blockCount = 30;
  at::ScalarType dtype = at::kFloat;
};

// What a trained model of this network typically looks like.
NetworkConfig referenceConfig();

// Every tensor the forward pass reads, in the file's layout ([out, in, h, w]
// convolutions, [D, 1, K] depthwise taps), in the configuration's element type.
TensorMap generateWeights(const NetworkConfig& config, uint64_t seed);
