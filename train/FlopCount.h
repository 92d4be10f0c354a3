#pragma once

#include <cstdint>

#include "core/network/Architecture.h"

// Floating-point operations of one forward pass over `frames` STFT frames
// (961 bins), multiply-adds counted as two, with `activeBlocks` time-frequency
// blocks: for throughput figures. The scan counts its state updates only.
double forwardFlops(const NetworkConfig& config, int activeBlocks, int64_t frames);
