#include "host/client/platform/InterruptSignals.h"

// Signals through sigaction and a self-pipe that a poll wakes on: POSIX, but
// for pipe2 (Linux's; macOS would set the flags with fcntl).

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

void noteSignal(int signalNumber) {
  const int saved = errno;
  const char byte = static_cast<char>(signalNumber);
  [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);
  errno = saved;
}

void handle(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchSignals() {
  int ends[2];
  // Close on exec: the engine must not hold our wake-up pipe open.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "create the signal pipe");
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) handle(signalNumber, noteSignal);
  // A reader of our output that goes away (`quietlark ... | head`) must not
  // end us while the engine still works.
  signal(SIGPIPE, SIG_IGN);
}

int signalDescriptor() { return wakeRead; }

SignalsTaken takeSignals() {
  SignalsTaken taken;
  char byte = 0;
  while (read(wakeRead, &byte, 1) == 1) {
    if (byte == SIGTSTP) {
      taken.suspend = true;
    } else if (!taken.interrupt) {
      taken.interrupt = byte;
    }
  }
  return taken;
}

void suspendWithChild(std::optional<pid_t> childGroup) {
  if (childGroup) kill(-*childGroup, SIGSTOP);
  // Stopping by the default action is what the shell's job control expects
  // to see; the handler comes back once we run again.
  handle(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  handle(SIGTSTP, noteSignal);
  if (childGroup) kill(-*childGroup, SIGCONT);
}
