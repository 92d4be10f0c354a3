#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "corpus/Random.h"

// Noises of the kinds the corpus makes, from other generators than its own.
// The corpus's colours are exact power laws and its hum one recipe, and the
// network trains on those very spectra; a brown noise from another tool is
// flat below a corner, a pink one ripples about its slope, a mains buzz is
// rectified rather than summed. Scored on these, the table tells whether a
// network learned the kind of noise or the generator. Each is a function of
// the random state alone, at the corpus's rate.

// Brown noise as a leaky integrator of white noise makes it: 1/f² above
// about 150 Hz, flat below.
std::vector<float> leakyBrownNoise(Random& random, std::size_t count);

// Pink noise by the Voss–McCartney algorithm: a sum of 16 random rows, row k
// redrawn every 2^k samples, near −3 dB per octave with ripple.
std::vector<float> vossPinkNoise(Random& random, std::size_t count);

// The buzz of a rectified mains supply: a full-wave rectified 50 or 60 Hz
// sine, its harmonics at every even multiple of the mains, over a faint hiss.
std::vector<float> mainsBuzz(Random& random, std::size_t count);

struct OtherGenerator {
  std::string kind;  // the name the table reports
  std::vector<float> (*make)(Random& random, std::size_t count);
};

// In the order the table takes turns with them.
const std::vector<OtherGenerator>& otherGenerators();
