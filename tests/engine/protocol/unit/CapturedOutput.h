#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

// Sends this process's standard output to a scratch file while it lives, so
// that a test can read the event lines written to file descriptor 1.
class CapturedOutput {
 public:
  CapturedOutput() : path_(directory_.file("stdout")) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr || saved_ < 0) throw std::runtime_error("cannot capture standard output");
    dup2(fileno(file), STDOUT_FILENO);
    std::fclose(file);
  }
  ~CapturedOutput() { restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written so far; standard output is given back first.
  std::string text() {
    restore();
    return testsupport::readFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

  testsupport::TempDir directory_;
  std::string path_;
  int saved_ = -1;
};
