#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/TestSupport.h"

// A shell script standing in for ffmpeg, named through QUIETLARK_FFMPEG for
// as long as this object lives. The script's arguments are written one per
// line to arguments(), so tests can check what the runner passed.
class FakeTool {
 public:
  explicit FakeTool(const std::string& body) : path_(directory_.file("fake ffmpeg")) {
    testsupport::writeFile(path_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      arguments() + "'\n" + body + "\n");
    chmod(path_.c_str(), 0755);
    const char* previous = std::getenv("QUIETLARK_FFMPEG");
    if (previous != nullptr) previous_ = previous;
    setenv("QUIETLARK_FFMPEG", path_.c_str(), 1);
  }
  ~FakeTool() {
    if (previous_) {
      setenv("QUIETLARK_FFMPEG", previous_->c_str(), 1);
    } else {
      unsetenv("QUIETLARK_FFMPEG");
    }
  }
  FakeTool(const FakeTool&) = delete;
  FakeTool& operator=(const FakeTool&) = delete;

  const std::string& path() const { return path_; }
  std::string arguments() const { return directory_.file("arguments"); }
  std::string file(const std::string& name) const { return directory_.file(name); }
  std::string passedArguments() const { return testsupport::readFile(arguments()); }

 private:
  testsupport::TempDir directory_;
  std::string path_;
  std::optional<std::string> previous_;
};
