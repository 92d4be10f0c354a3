/*
 * Starts child processes, and waits for, signals and reaps them. launchChild gathers the stream
 * actions and attributes, spawns the child and hands back its id with the read ends of its pipes.
 * The waiting functions only observe the exit; reapChild then collects the status and releases the
 * id. Signals therefore belong before the reaping, as the id may name another process afterwards.
 */
#include "platform/ChildProcess.h"

// Stands in for the system's process calls: posix_spawn, process groups,
// waitpid and kill are POSIX, as on macOS; pipe2 is Linux's, where macOS
// would make the pipe and then set FD_CLOEXEC with fcntl.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// The error is passed in rather than read from errno, because the posix_spawn family returns its
// error numbers.
[[noreturn]] void raise(int error, const std::string& context) {
  throw std::system_error(error, std::generic_category(), context);
}

struct Pipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

// Both ends close on exec: the child gets only the copies placed on its
// standard streams, so reading reaches end of file once it has exited.
Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) raise(errno, "create a pipe");
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void openNullDevice(int target, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0));
  }
  // The duplicate does not inherit close-on-exec, so it stays open in the new program while the
  // original pipe end closes.
  void duplicate(const FileDescriptor& source, int target) {
    check(posix_spawn_file_actions_adddup2(&actions_, source.get(), target));
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  static void check(int result) {
    if (result != 0) raise(result, "prepare a child's streams");
  }
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool ownProcessGroup) {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // A signal mask and ignored signals both survive exec, so the child would inherit the
    // parent's. Caught signals need no entry here, as exec resets them to their defaults.
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownProcessGroup) {
      // Group 0 means a new group whose id is the child's own process id.
      posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    // Attributes take effect only through their flags; without this call the mask, defaults and
    // group set above would be ignored.
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Places one standard stream of the child: a new pipe whose read end is
// returned, or the null device.
FileDescriptor placeStream(ChildStream kind, int target, SpawnActions& actions,
                           std::vector<FileDescriptor>& childEnds) {
  if (kind == ChildStream::discard) {
    actions.openNullDevice(target, O_WRONLY);
    return {};
  }
  Pipe pipe = makePipe();
  actions.duplicate(pipe.writeEnd, target);
  // The write end must stay open until the spawn, because the recorded action refers to it by
  // number. Moving it into the vector keeps that number.
  childEnds.push_back(std::move(pipe.writeEnd));
  return std::move(pipe.readEnd);
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the list.
std::vector<char*> argumentVector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess launchChild(const ChildLaunch& launch) {
  SpawnActions actions;
  actions.openNullDevice(STDIN_FILENO, O_RDONLY);
  // Closes the parent's write ends when this function returns or throws. If one stayed open,
  // reading the pipe would not reach end of file even after the child had exited.
  std::vector<FileDescriptor> childEnds;
  ChildProcess child;
  child.output = placeStream(launch.output, STDOUT_FILENO, actions, childEnds);
  child.error = placeStream(launch.error, STDERR_FILENO, actions, childEnds);

  std::vector<std::string> strings{launch.executable};
  strings.insert(strings.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv = argumentVector(strings);
  SpawnAttributes attributes(launch.ownProcessGroup);
  int result = posix_spawn(&child.id, launch.executable.c_str(), actions.get(), attributes.get(),
                           argv.data(), environ);
  // Throwing here also closes the read ends, which child already owns.
  if (result != 0) raise(result, "launch " + launch.executable);
  return child;
}

void awaitExit(ProcessId child) {
  siginfo_t info{};
  // WNOWAIT leaves the exit status to be collected by reapChild. A wait interrupted by a signal is
  // started again.
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) raise(errno, "wait for a child");
  }
}

bool awaitExitWithin(ProcessId child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0) {
      // With WNOHANG the call also succeeds when the child is still running; si_pid then stays at
      // the zero it was given above, which tells the two cases apart.
      if (info.si_pid != 0) return true;
    } else if (errno != EINTR) {
      return true;  // no such child left to wait for
    }
    // Tested after the look at the child, so a limit of zero still checks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int reapChild(ProcessId child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) raise(errno, "wait for a child");
  }
  // A child ended by SIGTERM, signal 15, gives 143, while one that exits with 3 gives 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void askToTerminate(ProcessId child) { kill(child, SIGTERM); }
