/*
 * Worker threads and the training thread meet in `ready_`, a map from step to finished batch
 * guarded by `lock_`. A worker claims the next step under the lock, draws and packs its batch
 * outside it, then stores the result. next() hands the batches out in step order, whatever order
 * they were finished in, and each one taken makes room for another. An exception in a worker
 * reaches the caller through next().
 */
#include "train/BatchSource.h"

#include <ATen/ATen.h>

#include <algorithm>
#include <utility>

namespace {

// The first row sets the width, so there must be at least one row and all must have the same
// length.
at::Tensor rowsOf(const std::vector<const std::vector<float>*>& rows, bool pinned) {
  const int64_t length = static_cast<int64_t>(rows.front()->size());
  at::Tensor out =
      at::empty({static_cast<int64_t>(rows.size()), length}, at::TensorOptions().dtype(at::kFloat).pinned_memory(pinned));
  for (size_t i = 0; i < rows.size(); ++i) {
    std::copy(rows[i]->begin(), rows[i]->end(), out.data_ptr<float>() + static_cast<int64_t>(i) * length);
  }
  return out;
}

}  // namespace

Batch batchOf(const std::vector<MixtureItem>& items, bool pinned) {
  std::vector<const std::vector<float>*> noisy, clean;
  for (const MixtureItem& item : items) {
    noisy.push_back(&item.mixture.noisy);
    clean.push_back(&item.mixture.clean);
  }
  return {rowsOf(noisy, pinned), rowsOf(clean, pinned)};
}

BatchSource::BatchSource(std::shared_ptr<const MixtureSampler> sampler, uint64_t seed, int64_t batchSize,
                         int64_t firstStep, int threads, bool pinned, int64_t ahead)
    : sampler_(std::move(sampler)),
      seed_(seed),
      batchSize_(batchSize),
      pinned_(pinned),
      ahead_(std::max<int64_t>(ahead, threads)),
      nextToMake_(firstStep),
      nextToTake_(firstStep) {
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BatchSource::~BatchSource() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

Batch BatchSource::make(int64_t step) const {
  std::vector<MixtureItem> items;
  for (int64_t i = 0; i < batchSize_; ++i) {
    // With a batch size of 4, step 3 draws items 12 to 15, whichever thread makes it.
    items.push_back(sampler_->draw(seed_, static_cast<uint64_t>(step * batchSize_ + i)));
  }
  return batchOf(items, pinned_);
}

void BatchSource::work() {
  for (;;) {
    int64_t step = 0;
    {
      std::unique_lock<std::mutex> guard(lock_);
      // With nextToTake_ at 10 and ahead_ at 6, steps 10 to 15 may be claimed; step 16 waits until
      // next() has taken 10.
      changed_.wait(guard, [this] { return stopping_ || nextToMake_ < nextToTake_ + ahead_; });
      if (stopping_) return;
      step = nextToMake_++;
    }
    // A worker's failure is carried to the training thread, which stops the run.
    std::exception_ptr failure;
    Batch batch;
    try {
      batch = make(step);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (failure) {
        failure_ = failure;
      } else {
        ready_[step] = std::move(batch);
      }
    }
    changed_.notify_all();
  }
}

Batch BatchSource::next() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return failure_ || ready_.count(nextToTake_) > 0; });
  // failure_ is not cleared and is tested before the batch, so later calls throw too, even with
  // finished batches waiting.
  if (failure_) std::rethrow_exception(failure_);
  Batch batch = std::move(ready_.at(nextToTake_));
  ready_.erase(nextToTake_++);
  changed_.notify_all();
  return batch;
}
