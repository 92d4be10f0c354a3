#pragma once

#include <string>

#include "host/client/JobProgress.h"
#include "host/client/JobResult.h"

// What a person or a program at the other end of standard output sees of a
// batch. One view lives for the whole run.
class JobView {
 public:
  virtual ~JobView() = default;

  virtual void started(const std::string& file) = 0;
  // One line of the engine's output, after it went into `progress`.
  virtual void engineLine(const std::string& line, const JobProgress& progress) = 0;
  // Called every tickMilliseconds() while the engine is quiet; -1: never.
  virtual int tickMilliseconds() const { return -1; }
  virtual void tick(const JobProgress& /*progress*/) {}
  // After Ctrl-Z and fg: the screen holds the shell's words below what was drawn.
  virtual void resumed(const JobProgress& /*progress*/) {}
  virtual void ended(const JobResult& result) = 0;
  virtual void batchEnded(const BatchOutcome& outcome) = 0;
};
