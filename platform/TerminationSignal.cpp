#include "platform/TerminationSignal.h"

// SIGTERM blocked in every thread and taken by one with sigwait: POSIX, as on
// macOS.

#include <signal.h>
#include <unistd.h>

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
}

void watchTerminationSignal(std::function<void()> onSignal) {
  blockTerminationSignal();
  std::thread watcher([set = terminationSet(), onSignal = std::move(onSignal)] {
    int received = 0;
    while (sigwait(&set, &received) != 0 || received != SIGTERM) {
    }
    onSignal();
  });
  watcher.detach();
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void endProcessNow(int status) { _exit(status); }
