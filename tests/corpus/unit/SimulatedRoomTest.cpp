#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corpus/Mixing.h"
#include "corpus/Room.h"
#include "corpus/SimulatedRoom.h"
#include "corpus/unit/TinyCorpus.h"

namespace {

constexpr double rate = 48000;

// The decay time read off the backward-integrated energy of everything after
// the direct sound, between 5 and 25 dB down (T20, scaled to 60 dB).
double measuredRt60(const std::vector<float>& impulse, std::size_t direct) {
  std::vector<double> remaining(impulse.size() - direct, 0.0);
  double sum = 0;
  for (std::size_t i = impulse.size(); i-- > direct + 1;) {
    sum += static_cast<double>(impulse[i]) * impulse[i];
    remaining[i - direct] = sum;
  }
  const double total = remaining[1];
  auto timeAt = [&](double db) {
    std::size_t i = 1;
    while (i + 1 < remaining.size() && 10 * std::log10(remaining[i] / total) > db) ++i;
    return static_cast<double>(i) / rate;
  };
  return 3 * (timeAt(-25) - timeAt(-5));
}

double directToReverbDb(const std::vector<float>& impulse, std::size_t direct) {
  double after = 0;
  for (std::size_t i = direct + 1; i < impulse.size(); ++i) after += static_cast<double>(impulse[i]) * impulse[i];
  return 10 * std::log10(static_cast<double>(impulse[direct]) * impulse[direct] / after);
}

struct SimulatedRoomCase {
  const char* name;
  RoomShape shape;
};

class SimulatedRoomTest : public testing::TestWithParam<SimulatedRoomCase> {};

TEST_P(SimulatedRoomTest, ResponseHasTheDelayDecayAndRatioAskedFor) {
  RoomShape shape = GetParam().shape;
  shape.highRt60Share = 1;  // one decay time over the whole band, to read it back
  Random random(17);
  const std::vector<float> impulse = simulateRoom(shape, random);
  const auto direct = static_cast<std::size_t>(std::lround(shape.distanceMetres / 343 * rate));
  EXPECT_EQ(directPathIndex(impulse), direct);
  EXPECT_EQ(impulse[direct], 1.0f);
  for (std::size_t i = 0; i < direct; ++i) ASSERT_EQ(impulse[i], 0.0f) << "sound before the direct path at " << i;
  EXPECT_NEAR(static_cast<double>(impulse.size() - direct) / rate, shape.rt60Seconds, 0.001);
  EXPECT_NEAR(directToReverbDb(impulse, direct), shape.directToReverbDb, 0.3);
  EXPECT_NEAR(measuredRt60(impulse, direct), shape.rt60Seconds, 0.15 * shape.rt60Seconds);
}

TEST_P(SimulatedRoomTest, ReverberantSpeechAndItsTargetAreInStepWithTheDrySpeech) {
  const RoomShape shape = GetParam().shape;
  Random random(18);
  const std::vector<float> dry = tinycorpus::whiteNoise(24000, 5, 0.3);
  const ReverberantSpeech room = reverberate(dry, simulateRoom(shape, random));
  ASSERT_EQ(room.speech.size(), dry.size());
  ASSERT_EQ(room.target.size(), dry.size());
  // The direct sound lies where the dry speech was, in the input and the target.
  EXPECT_EQ(tinycorpus::bestLag(room.speech, dry, 200), 0);
  EXPECT_EQ(tinycorpus::bestLag(room.target, dry, 200), 0);
  // The target is the input without its late tail: what they differ by is the
  // reverberation past 50 ms, whose share is that of the response's late part.
  std::vector<float> late(dry.size());
  for (std::size_t i = 0; i < dry.size(); ++i) late[i] = room.speech[i] - room.target[i];
  EXPECT_LT(rmsDb(late), rmsDb(room.speech));
  // Reverberation adds energy: the input has at least the dry speech's.
  EXPECT_GT(rmsDb(room.speech), rmsDb(dry) - 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedRoomTest,
    testing::Values(SimulatedRoomCase{"smallDryNear", {0.15, 0.6, 12, 0.4}},
                    SimulatedRoomCase{"livingRoom", {0.5, 0.6, 4, 1.5}},
                    SimulatedRoomCase{"hallFar", {1.0, 0.6, -3, 4.0}}),
    [](const testing::TestParamInfo<SimulatedRoomCase>& param) { return std::string(param.param.name); });

TEST(SimulatedRoomTest, HighFrequenciesDieAwaySoonerWhenTheRoomSaysSo) {
  // The response's energy above the crossover, late against early, falls
  // further with a shorter high-band decay.
  auto lateHighShare = [](double highShare) {
    RoomShape shape{0.6, highShare, 0, 1};
    Random random(3);
    const std::vector<float> impulse = simulateRoom(shape, random);
    std::vector<float> high(impulse.size());
    for (std::size_t i = 1; i < impulse.size(); ++i) high[i] = impulse[i] - impulse[i - 1];  // a first difference
    const std::size_t split = static_cast<std::size_t>(0.2 * rate);
    double early = 0, late = 0;
    for (std::size_t i = 100; i < high.size(); ++i) (i < split ? early : late) += static_cast<double>(high[i]) * high[i];
    return late / early;
  };
  EXPECT_LT(lateHighShare(0.4), 0.5 * lateHighShare(1.0));
}

TEST(SimulatedRoomTest, DrawnShapesStayInTheirRanges) {
  const RoomRanges ranges;
  Random random(4);
  for (int i = 0; i < 200; ++i) {
    const RoomShape shape = drawRoomShape(ranges, random);
    EXPECT_GE(shape.rt60Seconds, ranges.rt60MinSeconds);
    EXPECT_LE(shape.rt60Seconds, ranges.rt60MaxSeconds);
    EXPECT_GE(shape.directToReverbDb, ranges.directToReverbMinDb);
    EXPECT_LE(shape.directToReverbDb, ranges.directToReverbMaxDb);
    EXPECT_GE(shape.distanceMetres, ranges.distanceMinMetres);
    EXPECT_LE(shape.distanceMetres, ranges.distanceMaxMetres);
  }
}

}  // namespace
