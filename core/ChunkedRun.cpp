/*
 * Runs a function over a long track in overlapping chunks of one length and cross-fades the
 * results into a single track. runChunked takes each chunk's place from chunkCount and chunkStart,
 * sums the windowed results in one buffer and the window weights in another, then divides the
 * first by the second. A track that fits in one chunk goes to the function whole, with no window.
 */
#include "core/ChunkedRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/CoreError.h"

namespace {

// Smallest cross-fade weight; the window's own zero at its first point would
// leave a position covered by a single chunk with no weight at all.
constexpr double kWindowFloor = 1e-7;

// `chunk` must hold at least as many samples as the window, and `start` plus the window's length
// must stay within both buffers.
void addWeighted(const std::vector<float>& chunk, const std::vector<float>& window,
                 std::int64_t start, std::vector<float>& acc, std::vector<float>& wsum) {
  float* accAt = acc.data() + start;
  float* wsumAt = wsum.data() + start;
  for (std::size_t j = 0; j < window.size(); ++j) {
    accAt[j] += chunk[j] * window[j];
    wsumAt[j] += window[j];
  }
}

std::vector<float> enhanceWhole(const std::vector<float>& samples, const ChunkFunction& enhance,
                                const ChunkProgress& progress) {
  std::vector<float> result = enhance(samples.data(), samples.size());
  progress(1, 1);
  return result;
}

}  // namespace

ChunkLayout chunkLayout(double chunkSeconds, double hopPortion, int sampleRate) {
  ChunkLayout layout;
  layout.length = static_cast<std::int64_t>(chunkSeconds * sampleRate);
  layout.hop = static_cast<std::int64_t>(hopPortion * static_cast<double>(layout.length));
  // The casts above drop fractions, so a small portion can give a hop of 0, by which chunkCount
  // would divide.
  if (layout.length < 1 || layout.hop < 1) {
    throw std::invalid_argument("a chunk and the hop between chunks need at least one sample");
  }
  return layout;
}

std::int64_t chunkCount(std::int64_t n, const ChunkLayout& layout) {
  if (n <= layout.length) return 1;
  // With length 100, hop 50 and n = 230, 130 / 50 rounds up to 3, so there are 4 chunks.
  const double beyondFirst =
      std::ceil(static_cast<double>(n - layout.length) / static_cast<double>(layout.hop));
  return std::max<std::int64_t>(static_cast<std::int64_t>(beyondFirst) + 1, 1);
}

std::int64_t chunkStart(std::int64_t index, std::int64_t count, std::int64_t n,
                        const ChunkLayout& layout) {
  // The last chunk is pulled back to end at sample n: in that example the starts are 0, 50, 100
  // and 130, not 150, which would read past the end.
  return index == count - 1 ? n - layout.length : index * layout.hop;
}

std::vector<float> crossFadeWindow(std::int64_t length) {
  const double twoPi = 2.0 * std::acos(-1.0);
  std::vector<float> window(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) {
    // Dividing by length, not length - 1, makes windows half a length apart add up to 1: length 4
    // gives about 0, 0.5, 1, 0.5.
    const double hann =
        0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / static_cast<double>(length));
    window[static_cast<std::size_t>(i)] =
        static_cast<float>(hann <= kWindowFloor ? kWindowFloor : hann);
  }
  return window;
}

std::vector<float> runChunked(const std::vector<float>& samples, const ChunkLayout& layout,
                              const ChunkFunction& enhance, const ChunkProgress& progress,
                              const IsCancelled& isCancelled) {
  const auto n = static_cast<std::int64_t>(samples.size());
  // chunkCount gives 1 even for no samples, so without this return `enhance` would be called on an
  // empty track.
  if (n == 0) return {};
  const std::int64_t count = chunkCount(n, layout);
  if (count == 1) return enhanceWhole(samples, enhance, progress);

  const std::vector<float> window = crossFadeWindow(layout.length);
  std::vector<float> acc(samples.size(), 0.0f);
  // Dividing by these weights evens out any overlap, including the last chunk's larger one; it
  // needs every sample covered, which holds while the hop is no longer than a chunk.
  std::vector<float> wsum(samples.size(), 0.0f);
  const auto length = static_cast<std::size_t>(layout.length);
  for (std::int64_t i = 0; i < count; ++i) {
    // Asked only between chunks, so a chunk already running finishes first; the throw discards the
    // partial sums.
    if (isCancelled()) throw CoreError(CoreError::Kind::cancelled, "");
    const std::int64_t start = chunkStart(i, count, n, layout);
    const std::vector<float> chunk = enhance(samples.data() + start, length);
    addWeighted(chunk, window, start, acc, wsum);
    progress(i + 1, count);
  }
  // Normalise in place: the weighted sum becomes the result.
  for (std::size_t j = 0; j < acc.size(); ++j) acc[j] /= wsum[j];
  return acc;
}
