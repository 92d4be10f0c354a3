#pragma once

#include <cstdint>

// The sizes one 60000-sample chunk gives the network in its reference
// configuration (C1 = Cd = Cu = 64, D = 128, K = 4, R = 4, 30 blocks): T = 251
// frames and F = 961 bins, padded by 2 each for the encoder, shrunk 4-fold in
// time and 2-fold in frequency for the blocks.
namespace bench::reference {

constexpr int64_t kChunkSamples = 60000;
constexpr int64_t kChannels = 64;
constexpr int64_t kEncoderFrames = 251 + 2;
constexpr int64_t kEncoderBins = 961 + 2;
constexpr int64_t kBlockFrames = (kEncoderFrames - 1) / 4 + 1;  // 64
constexpr int64_t kBlockBins = (kEncoderBins - 3) / 2 + 1;      // 481
constexpr int64_t kPositions = kBlockFrames * kBlockBins;
constexpr int64_t kInner = 128;
constexpr int64_t kConvTaps = 4;
constexpr int64_t kRank = 4;
constexpr int64_t kState = 16;
constexpr int kBlocks = 30;

}  // namespace bench::reference
