/*
 * Wraps three ways of running a denoiser as a `System` whose `run` does nothing until it is
 * called. Two of them hand a per-item function to a shared worker pool, in which threads claim
 * indices from one counter; the third passes the whole list to a single call. Times come back in
 * input order, along with the thread count of a run.
 */
#include "evaluation/Systems.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using ItemRun = std::function<double(const std::string& input, const std::string& output)>;

// Items go to `jobs` threads, each starting one run at a time, until all are
// done or one has failed; that first failure is thrown once every thread has
// finished its run.
System oneRunPerItem(const std::string& name, int jobs, int threadsPerRun, ItemRun runItem) {
  // Captured by value, since `run` is called after this function has returned.
  return {name, [jobs, threadsPerRun, runItem](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                const ItemsDone& itemsDone) {
            std::vector<double> seconds(inputs.size());
            std::mutex lock;
            std::size_t next = 0, done = 0;
            std::exception_ptr failure;
            const auto work = [&] {
              while (true) {
                std::size_t i;
                {
                  std::lock_guard<std::mutex> hold(lock);
                  // Claiming the index under the lock gives each item to one thread only; with no
                  // inputs every worker returns at once.
                  if (failure || next == inputs.size()) return;
                  i = next++;
                }
                try {
                  const double spent = runItem(inputs[i], outputs[i]);
                  // Also keeps `itemsDone` to one thread at a time. If it throws, unwinding
                  // releases this lock before the handler takes it again.
                  std::lock_guard<std::mutex> hold(lock);
                  seconds[i] = spent;
                  itemsDone(++done);
                } catch (...) {
                  std::lock_guard<std::mutex> hold(lock);
                  if (!failure) failure = std::current_exception();
                }
              }
            };
            std::vector<std::thread> threads;
            // The calling thread is a worker too: 4 jobs start 3 threads, and 1 or less starts
            // none.
            for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
            work();
            for (std::thread& thread : threads) thread.join();
            if (failure) std::rethrow_exception(failure);
            return SystemRun{seconds, threadsPerRun};
          }};
}

}  // namespace

System afftdnSystem(const std::string& name, const std::string& ffmpeg, const std::string& options, int jobs) {
  // afftdn filters on the thread ffmpeg runs it on.
  return oneRunPerItem(name, jobs, 1, [ffmpeg, options](const std::string& input, const std::string& output) {
    return runAfftdn(ffmpeg, options, input, output);
  });
}

System pythonPeerSystem(const std::string& name, const PythonPeer& peer, const std::string& listPath) {
  return {name, [peer, listPath](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                 const ItemsDone& itemsDone) {
            PeerRun run = runPythonPeer(peer, inputs, outputs, listPath);
            itemsDone(inputs.size());
            return SystemRun{std::move(run.seconds), run.threads};
          }};
}

System engineSystem(const std::string& name, const EngineSetup& engine, const std::string& workRoot, int jobs,
                    int threads) {
  return oneRunPerItem(name, jobs, threads, [engine, workRoot](const std::string& input, const std::string& output) {
    // "out/item-0007.wav" works in workRoot/item-0007, so outputs need distinct stems to keep
    // concurrent runs apart.
    const auto workDir = std::filesystem::path(workRoot) / std::filesystem::path(output).stem();
    return runEngineOn(engine, input, workDir.string(), output);
  });
}
