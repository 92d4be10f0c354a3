#pragma once

#include <cstddef>
#include <vector>

#include "corpus/Random.h"

// Changes to a recording that give a few real voices the variety of many:
// another speaking rate and vocal tract, another microphone, an overdriven
// input. Each is a pure function of its arguments.

// Resampling by `factor` plays the voice that much faster: its pitch and its
// formants rise together, as a shorter vocal tract speaking faster would
// sound. Output sample n is the input at time `pad` + n·factor, so a
// speed-changed crop of `count` samples needs count·factor + 2·pad input
// samples; `resamplePad` is the pad the kernel needs. Content the faster
// voice would lift above 24 kHz is filtered out first.
// Throws std::invalid_argument for a factor outside [0.5, 2].
inline constexpr std::size_t resamplePad = 32;
std::vector<float> resample(const std::vector<float>& signal, double factor, std::size_t count);

// The input length resample() reads for `count` output samples.
std::size_t resampleInputLength(double factor, std::size_t count);

// One second-order section of the cookbook filters, normalised (a0 = 1).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Biquad highPass(double hz, double q);
Biquad peaking(double hz, double gainDb, double q);
Biquad highShelf(double hz, double gainDb);
Biquad lowShelf(double hz, double gainDb);

// A chain of second-order sections that colours a recording.
struct ColourFilter {
  std::vector<Biquad> sections;  // in series
};

// A microphone and its placement: a low cut, a few resonances and dips, a
// brighter or duller top. Applied to a whole recording, voice and noise alike.
ColourFilter drawMicrophoneColour(Random& random);

// Another spectrum for a noise of the same kind: its lows and its highs
// tilted by up to 15 dB either way and a broad bump or dip. One generator's
// brown noise falls as 1/f² down to 10 Hz, another's is flat below 150 Hz; a
// fan or a road differs from the next by as much. A network trained on one
// spectrum per kind learns that spectrum, not the kind.
ColourFilter drawNoiseColour(Random& random);

// The signal through every section in turn, from rest.
std::vector<float> applyColour(const std::vector<float>& signal, const ColourFilter& colour);

// The filter's gain in dB at `hz`.
double colourGainDb(const ColourFilter& colour, double hz);

// Hard clipping at ±`level`, as an overdriven converter does.
void clipAt(std::vector<float>& signal, double level);
