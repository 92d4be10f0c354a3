#include "engine/pipeline/Media.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/chunks/SampleRate.h"
#include "engine/pipeline/platform/SoundFile.h"

namespace {

constexpr int resultSampleRate = kSampleRate;
constexpr std::size_t framesPerBlock = 65536;

// maxNum(minNum(x, 1), -1) in the IEEE sense, so NaN becomes 1; written as
// comparisons so that the loops around it vectorise.
inline float clampUnit(float x) { return x < -1.0f ? -1.0f : (x <= 1.0f ? x : 1.0f); }

// a * (1 - k) + b * k with each product rounded on its own: the compiler may
// not fuse them into one multiply-add, or the blend would depend on the build.
// gcc takes that as a function attribute, clang as a pragma in the body.
#ifndef __clang__
[[gnu::optimize("fp-contract=off")]]
#endif
void blendInto(const float* dry, const float* enhanced, float k, std::size_t count, float* out) {
#ifdef __clang__
#pragma clang fp contract(off)
#endif
  const float keep = 1.0f - k;
  for (std::size_t i = 0; i < count; ++i) {
    float v = keep * dry[i] + enhanced[i] * k;
    out[i] = clampUnit(v);
  }
}

// The blend's factor: ratio where it lies in [0, 1), 0 below it and for NaN
// (which fails both tests).
float blendFactor(double ratio) { return static_cast<float>(ratio >= 0.0 ? ratio : 0.0); }

}  // namespace

namespace Media {

TrackBlocks blocksOf(const std::vector<float>& samples) {
  return {samples.size(), [&samples](std::size_t first, std::size_t count, float* out) {
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), count, out);
          }};
}

void writeStereo(const TrackBlocks& samples, const std::string& destination) {
  SoundFile::WavWriter file(destination, 2, resultSampleRate, SoundFile::SampleFormat::pcm24);
  std::vector<float> mono(std::min(samples.length, framesPerBlock));
  std::vector<float> block(2 * mono.size());
  for (std::size_t offset = 0; offset < samples.length; offset += framesPerBlock) {
    std::size_t frames = std::min(samples.length - offset, framesPerBlock);
    samples.read(offset, frames, mono.data());
    for (std::size_t i = 0; i < frames; ++i) {
      float v = clampUnit(mono[i]);
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    file.write(block.data(), frames);
  }
  file.close();
}

void writeStereo(const std::vector<float>& samples, const std::string& destination) {
  writeStereo(blocksOf(samples), destination);
}

std::vector<float> mixTracks(const std::vector<float>& dry, const std::vector<float>& enhanced,
                             double ratio) {
  if (ratio >= 1.0) return enhanced;
  std::vector<float> out(std::min(dry.size(), enhanced.size()));
  blendInto(dry.data(), enhanced.data(), blendFactor(ratio), out.size(), out.data());
  return out;
}

TrackBlocks mixedTrack(const TrackBlocks& dry, const TrackBlocks& enhanced, double ratio) {
  if (ratio >= 1.0) return enhanced;
  const float k = blendFactor(ratio);
  auto dryBlock = std::make_shared<std::vector<float>>();
  return {std::min(dry.length, enhanced.length),
          [dry, enhanced, k, dryBlock](std::size_t first, std::size_t count, float* out) {
            dryBlock->resize(count);
            dry.read(first, count, dryBlock->data());
            enhanced.read(first, count, out);
            blendInto(dryBlock->data(), out, k, count, out);
          }};
}

}  // namespace Media
