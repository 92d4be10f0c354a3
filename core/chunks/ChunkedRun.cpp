/*
 * Splits a track into overlapping stretches, runs a caller's function on each and cross-fades the
 * results back into one continuous signal. The layout functions fix where each chunk starts;
 * runChunkedStream walks those starts in rising order, fetching, enhancing and adding one chunk at
 * a time. After each add, the join divides the samples that no later chunk can touch by their
 * summed weights and passes them to the sink. runChunked drives the same loop with a vector at
 * both ends.
 */
#include "core/chunks/ChunkedRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/chunks/CoreError.h"

namespace {

// Smallest cross-fade weight; the window's own zero at its first point would
// leave a position covered by a single chunk with no weight at all.
constexpr double kWindowFloor = 1e-7;

// The weighted sum and the sum of weights of the positions that a chunk still
// to come may cover, from `base` on; everything before has gone to the sink.
class RollingJoin {
 public:
  explicit RollingJoin(std::vector<float> window) : window_(std::move(window)) {}

  // `start` must not lie before base_, and `chunk` must hold at least as many samples as the
  // window. The sums grow with zeros, so samples carried over from the previous chunk keep their
  // partial sums.
  void add(const std::vector<float>& chunk, std::int64_t start) {
    const auto offset = static_cast<std::size_t>(start - base_);
    if (acc_.size() < offset + window_.size()) {
      acc_.resize(offset + window_.size(), 0.0f);
      wsum_.resize(offset + window_.size(), 0.0f);
    }
    float* accAt = acc_.data() + offset;
    float* wsumAt = wsum_.data() + offset;
    for (std::size_t j = 0; j < window_.size(); ++j) {
      accAt[j] += chunk[j] * window_[j];
      wsumAt[j] += window_[j];
    }
  }

  // Normalises the positions before `end` and hands them on.
  void release(std::int64_t end, const JoinedSink& sink) {
    const auto count = static_cast<std::size_t>(end - base_);
    // Each position up to `end` must already have been covered by an add, or its weight sum would
    // be missing or zero.
    for (std::size_t j = 0; j < count; ++j) acc_[j] /= wsum_[j];
    sink(acc_.data(), count);
    acc_.erase(acc_.begin(), acc_.begin() + static_cast<std::ptrdiff_t>(count));
    wsum_.erase(wsum_.begin(), wsum_.begin() + static_cast<std::ptrdiff_t>(count));
    base_ = end;
  }

 private:
  std::vector<float> window_;
  std::vector<float> acc_;
  std::vector<float> wsum_;
  std::int64_t base_ = 0;
};

}  // namespace

ChunkLayout chunkLayout(double chunkSeconds, double hopPortion, int sampleRate) {
  ChunkLayout layout;
  layout.length = static_cast<std::int64_t>(chunkSeconds * sampleRate);
  // Taken from the already truncated length, so the hop is a share of the whole-sample chunk.
  layout.hop = static_cast<std::int64_t>(hopPortion * static_cast<double>(layout.length));
  if (layout.length < 1 || layout.hop < 1) {
    throw std::invalid_argument("a chunk and the hop between chunks need at least one sample");
  }
  return layout;
}

std::int64_t chunkCount(std::int64_t n, const ChunkLayout& layout) {
  if (n <= layout.length) return 1;
  // With length 60000, hop 45000 and n = 120000, 60000 / 45000 rounds up to 2, giving 3 chunks.
  const double beyondFirst =
      std::ceil(static_cast<double>(n - layout.length) / static_cast<double>(layout.hop));
  return std::max<std::int64_t>(static_cast<std::int64_t>(beyondFirst) + 1, 1);
}

std::int64_t chunkStart(std::int64_t index, std::int64_t count, std::int64_t n,
                        const ChunkLayout& layout) {
  // In that example the starts are 0, 45000 and 60000: the last chunk is pulled back from 90000 to
  // stay inside the track, and overlaps its neighbour more.
  return index == count - 1 ? n - layout.length : index * layout.hop;
}

std::vector<float> crossFadeWindow(std::int64_t length) {
  const double twoPi = 2.0 * std::acos(-1.0);
  std::vector<float> window(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) {
    // Dividing by length, not length - 1, makes the window periodic: 4 points give the floor, 0.5,
    // 1, 0.5.
    const double hann =
        0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / static_cast<double>(length));
    window[static_cast<std::size_t>(i)] =
        static_cast<float>(hann <= kWindowFloor ? kWindowFloor : hann);
  }
  return window;
}

void runChunkedStream(std::int64_t n, const ChunkLayout& layout, const ChunkSource& source,
                      const ChunkFunction& enhance, const JoinedSink& sink, const ChunkProgress& progress,
                      const IsCancelled& isCancelled) {
  if (n <= 0) return;
  const std::int64_t count = chunkCount(n, layout);
  if (count == 1) {
    const std::vector<float> whole = enhance(source(0, static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
    progress(1, 1);
    sink(whole.data(), whole.size());
    return;
  }
  RollingJoin join(crossFadeWindow(layout.length));
  const auto length = static_cast<std::size_t>(layout.length);
  for (std::int64_t i = 0; i < count; ++i) {
    // Thrown before the chunk is fetched; what the sink received from earlier chunks stays with
    // it.
    if (isCancelled()) throw CoreError(CoreError::Kind::cancelled, "");
    const std::int64_t start = chunkStart(i, count, n, layout);
    join.add(enhance(source(start, length), length), start);
    progress(i + 1, count);
    // Chunk starts only grow, so no chunk after this one reaches before the
    // next one's start.
    join.release(i + 1 < count ? chunkStart(i + 1, count, n, layout) : n, sink);
  }
}

std::vector<float> runChunked(const std::vector<float>& samples, const ChunkLayout& layout,
                              const ChunkFunction& enhance, const ChunkProgress& progress,
                              const IsCancelled& isCancelled) {
  std::vector<float> joined;
  joined.reserve(samples.size());
  runChunkedStream(
      static_cast<std::int64_t>(samples.size()), layout,
      [&samples](std::int64_t start, std::size_t) { return samples.data() + start; }, enhance,
      [&joined](const float* part, std::size_t count) { joined.insert(joined.end(), part, part + count); },
      progress, isCancelled);
  return joined;
}
