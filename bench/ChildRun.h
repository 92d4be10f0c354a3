#pragma once

// Runs a program as a child with an argument vector (never through a shell),
// hands each line of its standard output to a callback as it arrives, and
// reports its exit status, wall time and peak resident memory (from wait4's
// resource usage, which covers the child alone).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildResult {
  int exitStatus = -1;     // the exit code, or 128 + signal number
  double seconds = 0;      // wall time from spawn to exit
  long peakResidentKiB = 0;
};

using LineHandler = std::function<void(const std::string& line, double secondsSinceStart)>;
// Answers true for the line after which the child has done enough: it is
// then sent SIGTERM, and its output is still read to the end.
using StopAfter = std::function<bool(const std::string& line)>;

// `extraEnv` entries ("NAME=value") come after the inherited environment and,
// for glibc's getenv, the first match wins, so names already set are dropped.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool overridden = false;
    for (const std::string& extra : extraEnv) {
      const auto name = extra.substr(0, extra.find('=') + 1);
      overridden = overridden || text.compare(0, name.size(), name) == 0;
    }
    if (!overridden) env.push_back(text);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Standard input and error go to /dev/null; standard output comes back line by line.
inline ChildResult runChild(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                            const LineHandler& onLine, const StopAfter& stopAfter = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = childEnvironment(extraEnv);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                  pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) continue;  // EINTR
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      onLine(line, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (stopAfter && stopAfter(line)) kill(pid, SIGTERM);
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peakResidentKiB = usage.ru_maxrss;
  return result;
}

}  // namespace bench
