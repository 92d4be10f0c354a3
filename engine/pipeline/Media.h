#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Media {

// A track handed over a block at a time, so that no step needs the whole
// recording in memory: `read(first, count, out)` puts samples [first,
// first + count) of the `length` samples into `out`.
struct TrackBlocks {
  std::size_t length = 0;
  std::function<void(std::size_t first, std::size_t count, float* out)> read;
};

// A track in memory as blocks; the vector must outlive the result.
TrackBlocks blocksOf(const std::vector<float>& samples);

// Writes a 48000 Hz stereo 24-bit PCM WAV with the (clamped) sample on both
// channels, in blocks of 65536 frames. Platform errors as std::system_error.
void writeStereo(const TrackBlocks& samples, const std::string& destination);
void writeStereo(const std::vector<float>& samples, const std::string& destination);

// ratio >= 1: the enhanced track unchanged; otherwise a clamped linear blend
// over the shorter length (NaN ratio counts as 0).
std::vector<float> mixTracks(const std::vector<float>& dry, const std::vector<float>& enhanced,
                             double ratio);

// The same blend, worked out block by block as it is read; what the two
// tracks read from must outlive the result.
TrackBlocks mixedTrack(const TrackBlocks& dry, const TrackBlocks& enhanced, double ratio);

}  // namespace Media
