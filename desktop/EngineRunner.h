#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "host/client/EngineJob.h"

// Runs a function on the owner's thread, later (the window's event loop, or
// a test's mailbox).
using Post = std::function<void(std::function<void()>)>;

struct RunCallbacks {
  std::function<void(const JobProgress&)> progressed;  // after each event of the engine
  std::function<void(const JobResult&)> ended;         // once, after the engine has exited
};

class StopPipe;

// Runs one engine job at a time on a thread of its own, with the terminal
// host's runner, so that a window stays responsive. The callbacks come
// through `post`, on the owner's thread.
class EngineRunner {
 public:
  explicit EngineRunner(Post post);
  ~EngineRunner();  // stops a running job and waits for the engine to exit
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // Starts `job`; the runner must be idle (its last `ended` has come).
  void start(EngineJob job, RunCallbacks callbacks);
  // Asks the running engine to stop (SIGTERM); its `ended` follows.
  void stop();
  bool busy() const { return busy_; }

 private:
  Post post_;
  std::thread thread_;
  std::shared_ptr<StopPipe> stop_;
  bool busy_ = false;
  // What the runner's posts check on the owner's thread: the runner (and its
  // owner) may be gone by the time a post is run.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
