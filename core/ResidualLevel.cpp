#include "core/ResidualLevel.h"

#include <algorithm>
#include <cmath>

#include "core/chunks/SampleRate.h"

namespace {

constexpr std::size_t kFrame = kSampleRate / 50;  // 20 ms
constexpr std::size_t kLeastFrames = 10;
// A frame holds only the noise floor when its input lies within 6 dB of the
// chunk's quietest fifth of frames.
constexpr double kFloorShare = 0.2, kFloorWidthDb = 6;
// ... and the network took most of it away: a frame it kept (a voice as
// loud as the noise, which the input's level alone does not tell from it)
// is the network's to judge.
constexpr double kMostlyTakenAwayDb = -10;
// Input frames below -120 dBFS are digital silence, which the enhancer
// silences on its own.
constexpr double kSilentEnergy = 1e-12;
// The level is followed over 9 frames (180 ms): the chunk's edge pattern spans
// tenths of a second, while a noise's own flutter from frame to frame stays.
constexpr std::ptrdiff_t kFollowHalfWidth = 4;
// The reference is the level the chunk leaves in its best tenth of floor
// frames: on a steady noise, its middle.
constexpr double kReferenceShare = 0.1;
// A correction never lowers a frame by more than this.
constexpr double kLargestStepDb = 12;

double levelDb(const float* samples) {
  double energy = 0;
  for (std::size_t i = 0; i < kFrame; ++i) energy += double(samples[i]) * samples[i];
  return 10 * std::log10(energy / kFrame + 1e-30);
}

double quantile(std::vector<double> values, double share) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * double(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The result's level relative to the input in each floor frame, followed
// over the floor frames nearby; none elsewhere.
std::vector<double> followedRatios(const std::vector<double>& ratioDb, const std::vector<bool>& floor) {
  const auto frames = static_cast<std::ptrdiff_t>(floor.size());
  std::vector<double> followed(floor.size(), 0.0);
  for (std::ptrdiff_t t = 0; t < frames; ++t) {
    if (!floor[static_cast<std::size_t>(t)]) continue;
    double sum = 0, count = 0;
    for (std::ptrdiff_t u = std::max<std::ptrdiff_t>(0, t - kFollowHalfWidth);
         u <= std::min(frames - 1, t + kFollowHalfWidth); ++u) {
      if (!floor[static_cast<std::size_t>(u)]) continue;
      sum += ratioDb[static_cast<std::size_t>(u)];
      count += 1;
    }
    followed[static_cast<std::size_t>(t)] = sum / count;
  }
  return followed;
}

// The correction of each frame in dB, zero outside the floor's frames: down to
// the level the chunk leaves where it takes most away, never up. Raising the
// quieter frames instead would carry the noise left beside a voice (which the
// network keeps higher there) into the pauses around it.
std::vector<double> floorCorrections(const std::vector<double>& ratioDb, const std::vector<bool>& floor) {
  const std::vector<double> followed = followedRatios(ratioDb, floor);
  std::vector<double> floorFollowed;
  for (std::size_t t = 0; t < floor.size(); ++t)
    if (floor[t]) floorFollowed.push_back(followed[t]);
  std::vector<double> correction(floor.size(), 0.0);
  if (floorFollowed.empty()) return correction;
  const double reference = quantile(floorFollowed, kReferenceShare);
  for (std::size_t t = 0; t < floor.size(); ++t) {
    if (floor[t]) correction[t] = std::clamp(reference - followed[t], -kLargestStepDb, 0.0);
  }
  return correction;
}

// The gain at sample i: a floor frame's own at its centre, going linearly to
// the mean of its and a floor neighbour's at the frame boundary, or to none (0
// dB) at the boundary with a louder frame, so that no correction reaches into
// a frame above the floor. Past the chunk's last whole frame, and towards its
// ends, the nearest frame's holds.
double gainAt(std::size_t i, const std::vector<double>& correction, const std::vector<bool>& floor) {
  const std::size_t frames = floor.size();
  const std::size_t t = std::min(i / kFrame, frames - 1);
  if (!floor[t]) return 1.0;
  const double place = (double(i - t * kFrame) + 0.5) / double(kFrame) - 0.5;  // -0.5 to 0.5 past the last
  const bool before = place < 0;
  const bool hasNeighbour = before ? t > 0 : t + 1 < frames;
  double db = correction[t];
  if (hasNeighbour && std::abs(place) <= 0.5) {
    const std::size_t n = before ? t - 1 : t + 1;
    const double boundaryDb = floor[n] ? (correction[t] + correction[n]) / 2 : 0.0;
    db += (boundaryDb - correction[t]) * 2 * std::abs(place);
  }
  return std::pow(10.0, db / 20);
}

}  // namespace

void evenResidualLevel(const float* input, std::vector<float>& output) {
  const std::size_t frames = output.size() / kFrame;
  if (frames < kLeastFrames) return;
  std::vector<double> inputDb(frames), ratioDb(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    inputDb[t] = levelDb(input + t * kFrame);
    ratioDb[t] = levelDb(output.data() + t * kFrame) - inputDb[t];
  }
  const double floorDb = quantile(inputDb, kFloorShare) + kFloorWidthDb;
  const double silentDb = 10 * std::log10(kSilentEnergy);
  std::vector<bool> floor(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    floor[t] = inputDb[t] <= floorDb && inputDb[t] > silentDb && ratioDb[t] <= kMostlyTakenAwayDb;
  }
  const std::vector<double> correction = floorCorrections(ratioDb, floor);
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<float>(output[i] * gainAt(i, correction, floor));
}
