#include "desktop/EngineRunner.h"

#include <exception>

#include "host/client/platform/StopPipe.h"
#include "host/client/JobView.h"

namespace {

// Hands what the runner sees to the owner's thread, as copies.
class PostingView : public JobView {
 public:
  PostingView(Post post, RunCallbacks callbacks, std::weak_ptr<int> alive)
      : post_(std::move(post)), callbacks_(std::move(callbacks)), alive_(std::move(alive)) {}

  void started(const std::string& /*file*/) override {}
  void engineLine(const std::string& /*line*/, const JobProgress& progress) override {
    post_([progressed = callbacks_.progressed, progress, alive = alive_] {
      if (alive.lock()) progressed(progress);
    });
  }
  void ended(const JobResult& /*result*/) override {}
  void batchEnded(const BatchOutcome& /*outcome*/) override {}

 private:
  Post post_;
  RunCallbacks callbacks_;
  std::weak_ptr<int> alive_;
};

// The thread's entry point: an engine that cannot even start is a failed
// job like any other, and the queue goes on.
JobResult runOnThread(const EngineJob& job, JobView& view) {
  try {
    return runEngineJob(job, view);
  } catch (const std::exception& error) {
    JobResult result;
    result.file = job.file;
    result.workDirectory = job.workDirectory;
    result.end = JobEnd::failed;
    result.failure = FailureReport{"the engine could not be started", error.what()};
    return result;
  }
}

}  // namespace

EngineRunner::EngineRunner(Post post) : post_(std::move(post)) {}

EngineRunner::~EngineRunner() {
  if (stop_) stop_->stop();
  if (thread_.joinable()) thread_.join();
}

void EngineRunner::start(EngineJob job, RunCallbacks callbacks) {
  // The last job's thread posted its end as its last act.
  if (thread_.joinable()) thread_.join();
  stop_ = std::make_shared<StopPipe>();
  job.stopDescriptor = stop_->readEnd();
  busy_ = true;
  thread_ = std::thread([this, job = std::move(job), callbacks = std::move(callbacks), pipe = stop_] {
    PostingView view(post_, callbacks, alive_);
    const JobResult result = runOnThread(job, view);
    post_([this, alive = std::weak_ptr<int>(alive_), ended = callbacks.ended, result] {
      if (!alive.lock()) return;
      busy_ = false;
      ended(result);
    });
  });
}

void EngineRunner::stop() {
  if (busy_ && stop_) stop_->stop();
}
