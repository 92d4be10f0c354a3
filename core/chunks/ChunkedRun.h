#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The network never sees a whole recording: it is cut into overlapping chunks,
// each enhanced on its own, and the results are joined with a Hann cross-fade
// normalised by the sum of the cross-fade weights.

// The engine's chunks: 1.25 s long, each starting 0.75 of a chunk after the
// last (60000 and 45000 samples).
inline constexpr double kEngineChunkSeconds = 1.25;
inline constexpr double kEngineHopPortion = 0.75;

// Chunk length and distance between chunk starts, in samples.
struct ChunkLayout {
  std::int64_t length = 0;
  std::int64_t hop = 0;
};

// length = trunc(chunkSeconds * sampleRate), hop = trunc(hopPortion * length):
// 60000 and 45000 for the engine's 1.25 s and 0.75 at 48000 Hz. Throws
// std::invalid_argument when either would be shorter than one sample.
ChunkLayout chunkLayout(double chunkSeconds, double hopPortion, int sampleRate);

// How many chunks cover n samples: 1 up to one chunk length, else
// ceil((n - length) / hop) + 1.
std::int64_t chunkCount(std::int64_t n, const ChunkLayout& layout);

// Where chunk `index` of `count` starts: index * hop, except the last, which
// ends exactly at the end of the n samples.
std::int64_t chunkStart(std::int64_t index, std::int64_t count, std::int64_t n,
                        const ChunkLayout& layout);

// Periodic Hann window of `length` points with a floor of 1e-7, so that every
// position keeps a weight and the normalisation never divides by zero.
std::vector<float> crossFadeWindow(std::int64_t length);

using ChunkProgress = std::function<void(std::int64_t done, std::int64_t total)>;
using IsCancelled = std::function<bool()>;
// Enhances `count` samples into exactly `count` samples.
using ChunkFunction = std::function<std::vector<float>(const float* samples, std::size_t count)>;
// The input's samples [start, start + count), valid until the next call.
using ChunkSource = std::function<const float*(std::int64_t start, std::size_t count)>;
// Receives the joined result in order, a stretch at a time, as soon as no
// later chunk can change it.
using JoinedSink = std::function<void(const float* samples, std::size_t count)>;

// Runs `enhance` over n samples chunk by chunk and joins the results, holding
// no more than a chunk of the join at a time. A track of one chunk or less is
// enhanced whole, with no cross-fade and no cancellation query. Before each
// chunk of a longer track `isCancelled` is asked (CoreError(cancelled) when
// it answers true); `progress` follows every chunk, and then `sink` receives
// what that chunk finished. An empty track gives nothing.
void runChunkedStream(std::int64_t n, const ChunkLayout& layout, const ChunkSource& source,
                      const ChunkFunction& enhance, const JoinedSink& sink, const ChunkProgress& progress,
                      const IsCancelled& isCancelled);

// The same over a track in memory, returning the joined result.
std::vector<float> runChunked(const std::vector<float>& samples, const ChunkLayout& layout,
                              const ChunkFunction& enhance, const ChunkProgress& progress,
                              const IsCancelled& isCancelled);
