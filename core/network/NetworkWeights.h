#pragma once

#include <ATen/Tensor.h>

#include <array>
#include <string>
#include <vector>

// The network's weights as its structure reads them: one field per tensor,
// grouped by the part that reads it. The table (Architecture.cpp) gives each
// field its name, shape and role and binds it once, when the weights are
// loaded; nothing after that looks a tensor up by name. The engine's fields
// hold the prepared tensors (channels-last kernels, [D, K] taps), the
// trainer's the file's own, which it trains in place.
//
// The `name` members are the prefixes the table gave a part, kept for the
// messages that refuse a misfit weight.

// Layers of each dense block.
constexpr int kDenseDepth = 4;

// The profile's marks for the encoder's convolutions and the decoders' (see
// bench/LayerProfile.h).
inline constexpr const char* kEncoderScope = "encoder_conv";
inline constexpr const char* kDecoderScope = "decoder_conv";

// An instance norm's scale and shift, then the PReLU's slopes.
struct NormPReLUWeights {
  at::Tensor scale, shift, slopes;
};

// A convolution without bias, its instance norm and PReLU.
struct ConvNormWeights {
  std::string name;
  at::Tensor conv;
  NormPReLUWeights norm;
};

struct DenseBlockWeights {
  std::string name;
  // Where the engine's profile counts the block's convolutions (see bench/LayerProfile.h).
  const char* scope = "";
  std::array<ConvNormWeights, kDenseDepth> layers;
};

struct EncoderWeights {
  ConvNormWeights lifting;
  DenseBlockWeights dense;
  ConvNormWeights strided;
};

// The nine weights of one direction of a stage.
struct MambaDirectionWeights {
  std::string name;
  at::Tensor inProj;                // [2·D, 64]
  at::Tensor convWeight, convBias;  // [D, 1, K] (the engine's [D, K]); [D]
  at::Tensor xProj;                 // [R + 32, D]
  at::Tensor dtWeight, dtBias;      // [D, R], [D]
  at::Tensor aLog;                  // [D, 16]
  at::Tensor skip;                  // [D], the ".D" weight
  at::Tensor outProj;               // [64, D]
};

struct StageWeights {
  std::string name;
  MambaDirectionWeights forward, backward;
  at::Tensor outputProj, outputBias;  // [64, 128], [64]
  at::Tensor normScale, normShift;    // [64] each
  // Whether the norm's scale and shift hold only zeros, so that the stage
  // returns its input (see ReUseNetwork::isIdentityStage); the engine finds
  // it once, at load.
  bool identity = false;
};

struct BlockWeights {
  StageWeights time, frequency;
};

// A sub-pixel convolution (with bias), its norm and PReLU.
struct UpSamplingWeights {
  std::string name;
  at::Tensor conv, bias;
  NormPReLUWeights norm;
};

struct DecoderWeights {
  DenseBlockWeights dense;
  UpSamplingWeights frequencyUp, timeUp;
};

struct HeadWeights {
  std::string name;
  at::Tensor conv, bias;
};

struct NetworkWeights {
  EncoderWeights encoder;
  std::vector<BlockWeights> blocks;
  DecoderWeights maskDecoder, phaseDecoder;
  HeadWeights magnitudeHead, phaseRealHead, phaseImaginaryHead;
};
