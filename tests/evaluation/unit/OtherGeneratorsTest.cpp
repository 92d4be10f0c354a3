#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corpus/Measures.h"
#include "corpus/unit/TinyCorpus.h"
#include "evaluation/OtherGenerators.h"

namespace {

constexpr std::size_t second = 48000;

// Energy between two frequencies, in dB of the whole.
double bandDb(const std::vector<float>& signal, double lowHz, double highHz) {
  return 10 * std::log10(energyShareAbove(signal.data(), signal.size(), lowHz) -
                         energyShareAbove(signal.data(), signal.size(), highHz));
}

TEST(OtherGeneratorsTest, EachIsAFunctionOfItsRandomStateAlone) {
  for (const OtherGenerator& generator : otherGenerators()) {
    SCOPED_TRACE(generator.kind);
    Random a(7), b(7), c(8);
    const std::vector<float> first = generator.make(a, second);
    ASSERT_EQ(first.size(), second);
    EXPECT_EQ(first, generator.make(b, second));
    EXPECT_NE(first, generator.make(c, second));
  }
}

TEST(OtherGeneratorsTest, LeakyBrownIsFlatBelowItsCorner) {
  Random random(1);
  const std::vector<float> brown = leakyBrownNoise(random, 4 * second);
  // Power as 1/(fc² + f²): half of it above the corner at about 150 Hz,
  // where a 1/f² law from 10 Hz (the corpus's brown) keeps a fifteenth.
  const double above = energyShareAbove(brown.data(), brown.size(), 150);
  EXPECT_GT(above, 0.35);
  EXPECT_LT(above, 0.65);
  // Well above the corner, each octave holds half the energy of the one below it.
  EXPECT_NEAR(bandDb(brown, 2000, 4000) - bandDb(brown, 1000, 2000), -3, 1);
}

TEST(OtherGeneratorsTest, VossPinkHoldsAboutAsMuchInEveryOctave) {
  Random random(2);
  const std::vector<float> pink = vossPinkNoise(random, 4 * second);
  // White noise would hold 6 dB more between 4 and 8 kHz than between 1 and 2.
  EXPECT_NEAR(bandDb(pink, 4000, 8000) - bandDb(pink, 1000, 2000), 0, 3);
  EXPECT_NEAR(bandDb(pink, 250, 500) - bandDb(pink, 1000, 2000), 0, 3);
}

TEST(OtherGeneratorsTest, MainsBuzzSitsOnEvenHarmonicsOfTheMains) {
  for (uint64_t seed = 0; seed < 4; ++seed) {
    Random random(seed);
    const std::vector<float> buzz = mainsBuzz(random, second);
    const double mains = tinycorpus::amplitudeAt(buzz, 100) > tinycorpus::amplitudeAt(buzz, 120) ? 50 : 60;
    SCOPED_TRACE(mains);
    // The rectified wave repeats at twice the mains (4/3π and 4/15π of the
    // sine's amplitude at its first two harmonics): nothing at the odd ones.
    EXPECT_GT(tinycorpus::amplitudeAt(buzz, 2 * mains), 0.3);
    EXPECT_GT(tinycorpus::amplitudeAt(buzz, 4 * mains), 0.05);
    EXPECT_LT(tinycorpus::amplitudeAt(buzz, mains), 0.01);
    EXPECT_LT(tinycorpus::amplitudeAt(buzz, 3 * mains), 0.01);
  }
}

}  // namespace
