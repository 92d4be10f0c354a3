#pragma once

#include <vector>

// A zero-phase linear-phase FIR low-pass at 48 kHz: a Kaiser-windowed sinc whose
// stopband (at least 70 dB down) begins at `edgeHz` and whose transition band
// is the 10% below it, as the anti-alias filter of a resampler to 2·edgeHz
// would leave a signal. The output has the input's length and timing.
std::vector<float> lowPass(const std::vector<float>& signal, double edgeHz);
