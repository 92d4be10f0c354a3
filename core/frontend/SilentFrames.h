#pragma once

#include "core/frontend/STFT.h"

// Frames whose input holds no sound (digital silence, or a level far below
// the noise floor of any recording: every bin under 1e-4, about -110 dBFS)
// give no sound. What the network puts out for an empty input is its own
// floor, not the input's: steady in the middle of a silent stretch and
// loudest where its convolutions meet their padding, at the edges of each
// chunk, where it clicks once every hop.
void silenceWhereInputIsSilent(const Spectrum& input, Spectrum& estimate);
