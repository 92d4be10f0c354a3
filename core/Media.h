#pragma once

#include <string>
#include <vector>

namespace Media {

// Writes a 48000 Hz stereo 24-bit PCM WAV with the (clamped) sample on both
// channels, in blocks of 65536 frames. Platform errors as std::system_error.
void writeStereo(const std::vector<float>& samples, const std::string& destination);

// ratio >= 1: the enhanced track unchanged; otherwise a clamped linear blend
// over the shorter length (NaN ratio counts as 0).
std::vector<float> mixTracks(const std::vector<float>& dry, const std::vector<float>& enhanced,
                             double ratio);

}  // namespace Media
