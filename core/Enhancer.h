#pragma once

#include <ATen/Tensor.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/chunks/ChunkedRun.h"
#include "core/Evaluate.h"
#include "core/network/ReUseNetwork.h"

// The network with its chunking. One per `process` run.
class Enhancer {
 public:
  // Loads the weights (CoreError from the weight store propagates).
  Enhancer(const std::string& weightsPath, at::ScalarType dtype, double chunkSeconds,
           double hopPortion);
  // Takes a network already prepared, e.g. from tensors built in memory.
  Enhancer(ReUseNetwork network, double chunkSeconds, double hopPortion);

  std::int64_t chunkCount(std::int64_t sampleCount) const;

  // What the network runs on, as the host shows it to people: "cpu (libtorch,
  // 14 threads)".
  std::string device() const;

  // Returns as many enhanced samples as it receives.
  std::vector<float> run(const std::vector<float>& samples, const ChunkProgress& progress,
                         const IsCancelled& isCancelled) const;

  // The same on a track of `sampleCount` samples that `source` hands over a
  // chunk at a time; `sink` receives the enhanced track in order as it is
  // joined (see runChunkedStream).
  void runStream(std::int64_t sampleCount, const ChunkSource& source, const JoinedSink& sink,
                 const ChunkProgress& progress, const IsCancelled& isCancelled) const;

  // One chunk: STFT, compression, network, expansion, inverse STFT. Samples
  // past the last whole hop, which the inverse STFT does not return, are 1e-8.
  std::vector<float> enhanceChunk(const float* samples, std::size_t count) const;

  // Every evaluation of the network's work goes through this; replaceable.
  Evaluate evaluate = defaultEvaluate();

 private:
  ReUseNetwork network_;
  ChunkLayout layout_;
};
