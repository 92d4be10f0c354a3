#pragma once

#include <cstddef>

// Scale-invariant signal-to-distortion ratio in dB, means removed first; the
// estimate is projected on the reference. Both energies carry a floor of 1e-10
// (far below any audible signal), so the result is always finite: identical
// signals give a large positive value (over 100 dB for a 1 s crop at -25 dBFS),
// a silent reference with a silent estimate gives 0 dB, and a silent reference
// with a sounding estimate a large negative value.
double siSdr(const float* estimate, const float* reference, size_t count);

// The share (0..1) of a signal's energy above `cutoffHz` (48 kHz signal), from
// the DFT of the whole signal. 0 for a silent signal.
double energyShareAbove(const float* signal, size_t count, double cutoffHz);
