#include "core/Enhancer.h"

#include <ATen/Parallel.h>
#include <c10/core/DeviceType.h>

#include <algorithm>
#include <utility>

#include "core/ComputeThreads.h"
#include "core/ResidualLevel.h"
#include "core/network/Architecture.h"
#include "core/frontend/STFT.h"
#include "core/frontend/SilentFrames.h"

namespace {

// Fill for the samples past the chunk's last whole hop, which the inverse STFT
// does not return (only a buffer of one chunk that is not a multiple of the hop
// has them).
constexpr float kTailFill = 1e-8f;

}  // namespace

Enhancer::Enhancer(const std::string& weightsPath, at::ScalarType dtype, double chunkSeconds,
                   double hopPortion)
    : network_(weightsPath, dtype),
      layout_(chunkLayout(chunkSeconds, hopPortion, STFT::sampleRate)) {}

Enhancer::Enhancer(ReUseNetwork network, double chunkSeconds, double hopPortion)
    : network_(std::move(network)),
      layout_(chunkLayout(chunkSeconds, hopPortion, STFT::sampleRate)) {}

std::int64_t Enhancer::chunkCount(std::int64_t sampleCount) const {
  return ::chunkCount(sampleCount, layout_);
}

std::vector<float> Enhancer::run(const std::vector<float>& samples, const ChunkProgress& progress,
                                 const IsCancelled& isCancelled) const {
  std::vector<float> enhanced;
  enhanced.reserve(samples.size());
  runStream(
      static_cast<std::int64_t>(samples.size()),
      [&samples](std::int64_t start, std::size_t) { return samples.data() + start; },
      [&enhanced](const float* part, std::size_t count) { enhanced.insert(enhanced.end(), part, part + count); },
      progress, isCancelled);
  return enhanced;
}

void Enhancer::runStream(std::int64_t sampleCount, const ChunkSource& source, const JoinedSink& sink,
                         const ChunkProgress& progress, const IsCancelled& isCancelled) const {
  // A track of one chunk has no joins to pump at and is the chunk's result
  // as it stands.
  const bool joined = ::chunkCount(sampleCount, layout_) > 1;
  const ChunkFunction enhance = [this, joined](const float* chunk, std::size_t count) {
    std::vector<float> enhanced = enhanceChunk(chunk, count);
    if (joined) evenResidualLevel(chunk, enhanced);
    return enhanced;
  };
  // Nothing is released between chunks: the memory a chunk frees is kept for
  // the next one, which allocates the same arrays again (see WorkingMemory.h);
  // giving it back and faulting it in afresh cost a quarter more per chunk.
  runChunkedStream(sampleCount, layout_, source, enhance, sink, progress, isCancelled);
}

std::vector<float> Enhancer::enhanceChunk(const float* samples, std::size_t count) const {
  const STFT& stft = STFT::shared();
  const Spectrum spectrum = stft.forward(samples, count);
  const auto [magnitude, phase] = stft.compressSpectrum(spectrum);
  const Estimates estimates = network_.forwardPass(magnitude, phase, kBlockCount, evaluate);
  Spectrum estimate = stft.expandSpectrum(estimates.magnitude, estimates.phase, spectrum.frameCount);
  silenceWhereInputIsSilent(spectrum, estimate);
  const std::vector<double> restored = stft.inverse(estimate);

  std::vector<float> result(count, kTailFill);
  const std::size_t filled = std::min(restored.size(), count);
  std::transform(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(filled),
                 result.begin(), [](double sample) { return static_cast<float>(sample); });
  return result;
}

std::string Enhancer::device() const {
  const TensorMap& weights = network_.weights();
  const c10::DeviceType type =
      weights.empty() ? c10::kCPU : weights.begin()->second.device().type();
  return c10::DeviceTypeName(type, /*lower_case=*/true) + " (libtorch, " + threadCountText(at::get_num_threads()) +
         ")";
}
