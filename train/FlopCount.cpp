/*
 * Works out the cost in closed form from the configuration's sizes, without running the network.
 * It follows the shape of the maps through encoder, blocks, decoders and heads, and multiplies
 * positions by channel widths and kernel taps. A change to a layer's shape or stride in the
 * network has to be repeated here.
 */
#include "train/FlopCount.h"

#include "core/kernels/Kernels.h"
#include "core/frontend/STFT.h"

namespace {

constexpr double kDenseTaps = double(kDenseKernel * kDenseKernel);
// Per state and position: the decay's product and exponential, two
// multiply-adds for the update and the output.
constexpr double kScanFlopsPerState = 6;

// Each layer reads the block's input and the outputs of all layers before it: with 8 input and 4
// dense channels, layer 0 reads 8 and layer 1 reads 12.
double denseBlockFlops(const NetworkConfig& c, int64_t inputChannels, double positions) {
  double flops = 0;
  for (int i = 0; i < kDenseDepth; ++i) {
    flops += 2.0 * double(c.denseChannels) * double(inputChannels + i * c.denseChannels) * kDenseTaps * positions;
  }
  return flops;
}

double taps(const KernelSize& k) { return double(k.height * k.width); }

}  // namespace

double forwardFlops(const NetworkConfig& c, int activeBlocks, int64_t frames) {
  const double h = double(frames + 2), w = double(STFT::binCount + 2);
  // Output size of an unpadded convolution with stride 4 in time and 2 in frequency. The division
  // is in integers and drops the remainder: 101 frames and a kernel height of 4 give 99 / 4 + 1 =
  // 25.
  const double t2 = double((frames + 2 - c.stridedKernel.height) / 4 + 1);
  const double f2 = double((STFT::binCount + 2 - c.stridedKernel.width) / 2 + 1);
  const double p = t2 * f2;
  const double d = double(c.innerWidth), r = double(c.stepRank), row = double(kRowWidth);

  double encoder = 2.0 * double(c.liftingChannels) * 2 * taps(c.liftingKernel) * h * w;
  encoder += denseBlockFlops(c, c.liftingChannels, h * w);
  encoder += 2.0 * row * double(c.denseChannels) * taps(c.stridedKernel) * p;

  // Multiply-adds per position, as input width times output width of each projection; the
  // convLength term is a filter run on each of the d channels separately.
  const double direction = 2.0 * p * (row * 2 * d + d * double(c.convLength) + d * (r + 2 * kStateSize) + d * r +
                                      d * row) +
                           kScanFlopsPerState * p * d * double(kStateSize);
  const double stage = 2 * direction + 2.0 * p * 2 * row * row;
  const double blocks = double(activeBlocks) * 2 * stage;

  const double cu = double(c.upChannels);
  double decoder = denseBlockFlops(c, kRowWidth, p);
  decoder += 2.0 * 2 * cu * double(c.denseChannels) * taps(c.subPixelKernel) * p;
  // The first sub-pixel layer turns 2·cu channels at p positions into cu at 2p, hence the 2p here.
  // This one's 4·cu channels become cu at 8p, the positions the heads work on.
  decoder += 2.0 * 4 * cu * cu * taps(c.subPixelKernel) * 2 * p;
  const double heads = 3 * 2.0 * double(c.headChannels) * cu * taps(c.headKernel) * 8 * p;
  return encoder + blocks + 2 * decoder + heads;
}
