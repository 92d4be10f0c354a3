#pragma once

#include <ATen/Tensor.h>
#include <c10/core/ScalarType.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kernels/Kernels.h"
#include "core/network/ReUseNetwork.h"

// The network as a weights file holds it: its sizes, and every tensor's name,
// shape and element type as functions of them. The engine, the generator, the
// trainer and the FLOP count all read the structure from here.

// Time-frequency blocks the network has (a file holds all of them; a network
// trained with fewer holds the rest as identity stages).
constexpr int kBlockCount = 30;
// Layers of each dense block, and their kernel (3 × 3).
constexpr int kDenseDepth = 4;
constexpr int64_t kDenseKernel = 3;
// The block interface is kRowWidth (64) channels wide and the Mamba state
// kStateSize (16) values (core/kernels/Kernels.h: the kernels are built for them).

// The names the table gives the network's parts, which the structure that
// computes them (NetworkStructure.h) reads too.
namespace part {
inline constexpr const char* kLifting = "dense_encoder.dense_conv_1";
inline constexpr const char* kEncoderDense = "dense_encoder.dense_block";
inline constexpr const char* kStrided = "dense_encoder.dense_conv_2";
inline constexpr const char* kMaskDecoder = "mask_decoder";
inline constexpr const char* kPhaseDecoder = "phase_decoder";
// Within a decoder: its dense block, its frequency and its time up-sampling.
inline constexpr const char* kDecoderDense = ".dense_block";
inline constexpr const char* kFrequencyUp = ".up_conv1";
inline constexpr const char* kTimeUp = ".up_conv2";
inline constexpr const char* kMagnitudeHead = "mask_decoder.final_conv";
inline constexpr const char* kPhaseRealHead = "phase_decoder.phase_conv_r";
inline constexpr const char* kPhaseImaginaryHead = "phase_decoder.phase_conv_i";
// Within a block: its two stages; within a stage: its two directions.
inline constexpr const char* kTimeStage = ".time_mamba";
inline constexpr const char* kFrequencyStage = ".freq_mamba";
inline constexpr const char* kForwardDirection = ".forward_blocks";
inline constexpr const char* kBackwardDirection = ".backward_blocks";

// "TSMamba.<n>", the prefix of time-frequency block n.
std::string blockName(int n);
// "<block>.dense_block.<i>", layer i of a dense block.
std::string denseLayerName(const std::string& block, int i);
}  // namespace part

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

// Every tensor the forward pass reads, in the file's order of construction
// (encoder, blocks, decoders, heads) and layout ([out, in, h, w] convolutions,
// [D, 1, K] depthwise taps). A file stores each as float32, float16 or
// bfloat16; the configuration's element type is the one the generator writes
// (the state-space parameters may be stored more precisely than the rest).
std::vector<NetworkTensor> networkTensors(const NetworkConfig& config);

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
