#pragma once

#include <string>
#include <vector>

#include "host/client/JobResult.h"
#include "host/client/JobView.h"

// One run of the engine for one file.
struct EngineJob {
  std::string engine;                  // path of quietlark_engine
  std::vector<std::string> arguments;  // its command word and flags
  std::string file;                    // the input, as the person named it
  std::string workDirectory;
  // Readable when the job is to stop (a window's cancel button): the engine
  // is asked with SIGTERM, once, and the job ends stopped. -1: none.
  int stopDescriptor = -1;
};

// Runs the engine, feeds its events to the view as they come, and returns how
// the run ended. An interrupt (Ctrl-C) asks the engine to stop with SIGTERM,
// then waits for it to go; so does `stopDescriptor` becoming readable. Raises std::system_error only when the engine
// cannot be started or its pipes fail.
JobResult runEngineJob(const EngineJob& job, JobView& view);
