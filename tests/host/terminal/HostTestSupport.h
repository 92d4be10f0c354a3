#pragma once

// Running quietlark as a person would: through a pipe, or on a terminal that
// tmux emulates, whose screen the tests read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace hosttest {

// A time as quietlark writes it: "4.2 s" below a minute, "1:25" or "1:02:03"
// above (a loaded machine takes minutes where an idle one takes seconds).
inline const std::string timeTaken = R"((\d+\.\d s|\d+:\d\d(:\d\d)?))";

// Variables of the test's own environment that would change what quietlark
// or the engine does.
inline const std::vector<std::string>& unsetVariables() {
  static const std::vector<std::string> names{"QUIETLARK_WEIGHTS", "QUIETLARK_FFMPEG", "XDG_CACHE_HOME", "TMUX"};
  return names;
}

inline testsupport::CommandResult runHost(const std::string& host, const std::vector<std::string>& arguments,
                                          std::map<std::string, std::string> env) {
  std::vector<std::string> argv{host};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runCommand(argv, env, unsetVariables());
}

// Each line of a text, without its line feed.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A shell command line of words that need no quoting (the tests' own paths).
inline std::string commandLine(const std::map<std::string, std::string>& env, const std::vector<std::string>& words) {
  std::string line = "env";
  for (const std::string& name : unsetVariables()) line += " -u " + name;
  for (const auto& [name, value] : env) line += " " + name + "=" + value;
  for (const std::string& word : words) line += " " + word;
  return line;
}

// A terminal of its own (a tmux server on a private socket) running one
// command; after the command it shows "exit status N" and stays open.
class TerminalSession {
 public:
  TerminalSession(const testsupport::TempDir& directory, const std::string& command, int columns = 100,
                  int rows = 40)
      : socket_(directory.file("tmux.socket")) {
    const std::string script = command + "; echo \"exit status $?\"; sleep 600";
    tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), script});
  }
  ~TerminalSession() { tmux({"kill-server"}); }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // What the screen shows now, one line per row.
  std::string screen() const { return tmux({"capture-pane", "-p"}).out; }

  // The screen once it shows `text`; fails the test when it does not within the time.
  std::string waitFor(const std::string& text, std::chrono::seconds patience = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string shown = screen();
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = screen();
    }
    EXPECT_NE(shown.find(text), std::string::npos) << "the screen never showed \"" << text << "\":\n" << shown;
    return shown;
  }

  // A key as typed ("C-c", "C-z", "Enter"): the terminal sends SIGINT or
  // SIGTSTP to its foreground process group.
  void press(const std::string& key) const { tmux({"send-keys", key}); }

  // A line typed into the shell that runs in the terminal, then Enter.
  void type(const std::string& line) const {
    tmux({"send-keys", "-l", line});
    press("Enter");
  }

 private:
  testsupport::CommandResult tmux(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/tmux", "-S", socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::runCommand(argv, {}, unsetVariables());
  }

  std::string socket_;
};

}  // namespace hosttest
