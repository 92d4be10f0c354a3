#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/network/ReUseNetwork.h"
#include "core/network/WeightsGenerator.h"

// Weights with which the network returns, nearly, its input: the magnitude
// through a chain of copies, the phase as an angle the encoder turns into a
// triangle-wave cosine and sine, carried through the latent map and turned
// back into an angle by the heads' atan2. Every other channel keeps its
// random start, and every time-frequency block starts as an identity.
//
// A network trained from random weights learns the magnitude quickly, but not
// to carry the noisy phase through the strided encoder, and without it every
// estimate is a scrambled voice. Starting here, training has only to learn
// what to remove.
//
// Needs C1 ≥ 5, Cd ≥ 16, Cu ≥ 8, a 1×1 lifting and 1×1 head kernels, a
// 3×3 strided kernel and 1×3 sub-pixel kernels; throws std::invalid_argument
// otherwise.
TensorMap passThroughWeights(const NetworkConfig& config, uint64_t seed);

// One slice along the first axis of a weight: an output channel of a
// convolution, or one channel's entry of a norm.
struct HeldSlice {
  std::string name;
  int64_t index;
};

// Rebuilds the magnitude's copies of a pass-through start in `w` (any weights
// of a configuration that fits one, trained or not) so that they keep the
// input's level: each copy's tap is so small that its norm, which divides by
// the larger of spread and √ε, divides by √ε, and the norm's scale undoes the
// tap. The head then returns the noisy magnitude, less its mean over the
// chunk, at its own level, and the first `activeBlocks` time-frequency blocks
// are set to add nothing to it yet: what they learn to add is the correction.
//
// The other norms make every channel level-blind, so a network that carries
// its magnitude through them returns every input near one level, and its
// gain drifts with each frame's own level.
void carryMagnitudeLevel(TensorMap& w, const NetworkConfig& config, int activeBlocks);

// The slices that path consists of, which training holds at their values:
// an optimiser step moves a weight by about the learning rate, far more than
// a level tap, and a tap from any other channel would end the path.
std::vector<HeldSlice> magnitudeLevelPath(const NetworkConfig& config);
