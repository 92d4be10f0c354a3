#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/chunks/ChunkedRun.h"

// The enhancement core as the engine reaches it: a shared library of its own,
// loaded only when `process` needs the network, so that the engine starts, and
// `probe` and `mix` run, without the array library and the hundreds of
// libraries it brings. Only samples, text and callbacks cross this boundary;
// failures cross it as the core's exceptions.

// An Enhancer of float32 weights, loaded and ready.
class LoadedEnhancer {
 public:
  virtual ~LoadedEnhancer() = default;

  virtual std::int64_t chunkCount(std::int64_t sampleCount) const = 0;

  // What the network runs on, as the host shows it to people.
  virtual std::string device() const = 0;

  // Enhances a track of `sampleCount` samples that `source` hands over a
  // chunk at a time; `sink` receives the enhanced track in order, as many
  // samples as the source gave, as soon as each part of it is joined.
  virtual void runStream(std::int64_t sampleCount, const ChunkSource& source, const JoinedSink& sink,
                         const ChunkProgress& progress, const IsCancelled& isCancelled) const = 0;
};

// What the library exports, under the name loadableCoreSymbol.
struct LoadableCore {
  // loadableCoreVersion as the library was built: a library of another build
  // of the engine may lay this table out otherwise.
  int version;

  // Sets the array library's threads, then loads the weights (the weight
  // store's CoreError propagates).
  std::unique_ptr<LoadedEnhancer> (*openEnhancer)(const std::string& weightsPath, double chunkSeconds,
                                                  double hopPortion);
};

inline constexpr int loadableCoreVersion = 2;
inline constexpr const char* loadableCoreSymbol = "quietlarkLoadableCore";
