#include "engine/platform/TerminationSignal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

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
  watcher.detach();
}

void endProcessNow(int status) { _exit(status); }
