#pragma once

#include <ATen/Tensor.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corpus/MixtureSampler.h"

// One step's examples: noisy input and clean target, [B, L] each.
struct Batch {
  at::Tensor noisy;
  at::Tensor clean;
};

// Makes the batches of a run ahead of time on threads of its own. Batch s
// holds the sampler's items s·B … s·B + B − 1 of one seed, so a run resumed at
// step s reads exactly what an unbroken run would have read there. `pinned`
// puts the batches in page-locked host memory, from which a GPU copies them
// while it computes (it needs the array library's CUDA build). Each thread
// makes whole batches, and at least one batch per thread is made ahead, so
// that N threads make N batches at once: the large batches a GPU takes in a
// step want several.
class BatchSource {
 public:
  BatchSource(std::shared_ptr<const MixtureSampler> sampler, uint64_t seed, int64_t batchSize, int64_t firstStep,
              int threads, bool pinned = false, int64_t ahead = 6);
  ~BatchSource();
  BatchSource(const BatchSource&) = delete;
  BatchSource& operator=(const BatchSource&) = delete;

  // The batch of the next step, in step order; waits while it is being made.
  // Throws what making it threw (a corpus file that cannot be read, say).
  Batch next();

 private:
  void work();
  Batch make(int64_t step) const;

  std::shared_ptr<const MixtureSampler> sampler_;
  uint64_t seed_;
  int64_t batchSize_;
  bool pinned_;
  int64_t ahead_;
  int64_t nextToMake_;
  int64_t nextToTake_;
  bool stopping_ = false;
  std::exception_ptr failure_;  // a worker's, handed to the caller of next()
  std::map<int64_t, Batch> ready_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

// Batch from explicit items (validation, tests).
Batch batchOf(const std::vector<MixtureItem>& items, bool pinned = false);
