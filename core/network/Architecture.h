#pragma once

#include <ATen/Tensor.h>
#include <c10/core/ScalarType.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kernels/Kernels.h"
#include "core/network/NetworkWeights.h"
#include "core/network/TensorMap.h"

// The network as a weights file holds it: its sizes, and every tensor's name,
// shape and element type as functions of them, each bound to its field of the
// weight set (NetworkWeights.h). Tensor names are spelled here only; the
// engine, the generator, the trainer and the FLOP count read the table.

// Time-frequency blocks the network has (a file holds all of them; a network
// trained with fewer holds the rest as identity stages).
constexpr int kBlockCount = 30;
// The dense blocks' kernel (3 × 3); their depth is kDenseDepth (NetworkWeights.h).
constexpr int64_t kDenseKernel = 3;
// The block interface is kRowWidth (64) channels wide and the Mamba state
// kStateSize (16) values (core/kernels/Kernels.h: the kernels are built for them).

struct KernelSize {
  int64_t height = 1;  // along time in the encoder, along the map's axis 1
  int64_t width = 1;
};

// Everything a weights file leaves open.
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
  int blockCount = kBlockCount;
  at::ScalarType dtype = at::kFloat;
};

// What a trained model of this network typically looks like.
NetworkConfig referenceConfig();

// What a tensor is for; the generator fills each kind as such layers are
// usually initialised.
enum class TensorRole {
  convolution,     // [out, in, h, w]
  matrix,          // [out, in]
  bias,            // [n]
  scale,           // [n], a norm's scale
  preluSlope,      // [n]
  depthwise,       // [D, 1, K]
  stepBias,        // [D], softplus⁻¹ of the step size
  stateDecay,      // [D, 16], log A
  skipGain,        // [D]
};

struct NetworkTensor {
  std::string name;
  std::vector<int64_t> shape;
  TensorRole role;
  double gain = 1;  // scales a matrix's initial spread
};

// One tensor of the table and the field of a weight set it binds; `block` is
// the time-frequency block that holds it, −1 outside the blocks.
struct TableEntry {
  NetworkTensor tensor;
  at::Tensor* field;
  int block;
};

// The table over `weights`: sizes its blocks to the configuration, gives its
// parts their names, and lists every tensor the forward pass reads with the
// field it binds (the fields keep what they hold, so the table also reads a
// bound set by name), in the file's order of construction (encoder, blocks,
// decoders, heads) and layout ([out, in, h, w] convolutions, [D, 1, K]
// depthwise taps). A file stores each as float32, float16 or bfloat16; the
// configuration's element type is the one the generator writes (the
// state-space parameters may be stored more precisely than the rest).
std::vector<TableEntry> networkTable(NetworkWeights& weights, const NetworkConfig& config);

// The table's tensors alone.
std::vector<NetworkTensor> networkTensors(const NetworkConfig& config);

// The weight set of `config` with each field the tensor of its name in
// `tensors`, which share their storage. Shapes are not checked here (see
// checkWeights). Throws CoreError(missingWeight, name) for the first tensor
// of the table that is absent, CoreError(caught, naming it) for a tensor the
// table does not have.
NetworkWeights bindNetworkWeights(const NetworkConfig& config, const TensorMap& tensors);

// Throws CoreError(missingWeight, name) when `weights` holds fewer than
// `blockCount` blocks, naming the first tensor a pass reads of the first
// block it lacks.
void requireBlocks(const NetworkWeights& weights, int blockCount);

// Whether a tensor of the table belongs to time-frequency block n or a later one.
bool inBlockAtOrAfter(const std::string& name, int n);

// The configuration whose tensors a weights file holds, read off the shapes of
// the tensors that define it (with no blocks, the blocks' sizes are the
// defaults). Throws CoreError(missingWeight, name) when one
// of those is absent, CoreError(caught) when its rank is wrong.
NetworkConfig configOfWeights(const TensorMap& weights, const std::string& file);

// Checks a weights file against the network of its own configuration: every
// tensor present with its shape and a floating element type, no other. Throws
// CoreError(caught, message naming the file, the tensor and both shapes), or
// CoreError(missingWeight, name). Returns the configuration.
NetworkConfig checkWeights(const TensorMap& weights, const std::string& file);
