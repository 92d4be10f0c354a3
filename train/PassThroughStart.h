#pragma once

#include <cstdint>

#include "core/ReUseNetwork.h"
#include "core/WeightsGenerator.h"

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
