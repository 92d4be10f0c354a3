/*
 * Records SIGTERM or SIGINT in a flag of a type that a signal handler may portably write; once
 * raised, it stays set.
 */
#include "train/StopRequest.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void onStopSignal(int) { requested = 1; }

}  // namespace

void installStopRequest() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stopRequested() { return requested != 0; }
