#pragma once

#include <cstddef>
#include <vector>

// The network takes less of a steady noise away near the ends of its chunk
// than in its middle: on a mains hum its result is 2 to 4 dB louder in the
// first and last tenths of a second and 1.5 to 2 dB quieter mid-chunk, the
// same in every chunk. Joined every hop, that pattern repeats at the rate
// chunks meet and the noise left behind pumps. This evens it out within a
// chunk: in the frames where the input holds only its noise floor and the
// network took most of it away (10 dB or more), the result's level relative
// to the input is brought down, smoothly, to the level the chunk leaves
// where it takes most away (its middle, on a steady noise); it is never
// raised. Other frames (a voice, an event, one the network kept) keep their
// level and set none. Chunks of fewer than ten 20 ms frames are left alone.
void evenResidualLevel(const float* input, std::vector<float>& output);
