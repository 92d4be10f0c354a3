#include "host/platform/InterruptSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// The self-pipe: the handler may only do async-signal-safe things, and a
// write to a pipe is one of them.
int wakeRead = -1;
int wakeWrite = -1;

void noteInterrupt(int signalNumber) {
  const int saved = errno;
  const char byte = static_cast<char>(signalNumber);
  [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);
  errno = saved;
}

}  // namespace

void catchInterrupts() {
  int ends[2];
  // Close on exec: the engine must not hold our wake-up pipe open.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "create the interrupt pipe");
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  // A reader of our output that goes away (`quietlark ... | head`) must not
  // end us while the engine still works.
  signal(SIGPIPE, SIG_IGN);
}

int interruptDescriptor() { return wakeRead; }

std::optional<int> takeInterrupt() {
  std::optional<int> taken;
  char byte = 0;
  while (read(wakeRead, &byte, 1) == 1) {
    if (!taken) taken = byte;
  }
  return taken;
}
