#pragma once

#include <string>
#include <vector>

// One finished run of another program, started with an argument vector (no
// shell): its exit status (or 128 + the signal that ended it), everything it
// wrote, and its wall time from start to exit.
struct ChildRun {
  int status = 0;
  std::string output;
  std::string error;
  double seconds = 0;
};

// Raises std::system_error when the program cannot be started.
ChildRun runToCompletion(const std::string& executable, const std::vector<std::string>& arguments);

// The last non-empty line of a program's text, for messages.
std::string lastLine(const std::string& text);
