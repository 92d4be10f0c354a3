#include "engine/platform/TerminationSignal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<pthread_t> watcherThread;

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

// Runs in a thread that did not block SIGTERM: libraries start such threads
// before main can block anything (a BLAS pool starts its workers when it is
// loaded). The signal is passed on to the watcher, which has it blocked and
// is waiting for it; pthread_kill is async-signal-safe.
void forwardToWatcher(int) { pthread_kill(watcherThread.load(), SIGTERM); }

}  // namespace

void blockTerminationSignal() {
  // Blocking, not ignoring: an ignored SIGTERM would be discarded on arrival
  // and never reach the thread that waits for it.
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void watchTerminationSignal(std::function<void()> onSignal) {
  std::thread watcher([onSignal = std::move(onSignal)] {
    sigset_t set = terminationSet();
    int received = 0;
    while (sigwait(&set, &received) != 0 || received != SIGTERM) {
    }
    onSignal();
  });
  watcherThread.store(watcher.native_handle());
  watcher.detach();
  struct sigaction forwarding {};
  forwarding.sa_handler = forwardToWatcher;
  sigemptyset(&forwarding.sa_mask);
  forwarding.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &forwarding, nullptr);
}

void endProcessNow(int status) { _exit(status); }
