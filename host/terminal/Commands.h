#pragma once

#include <cstdint>
#include <string>

#include "host/client/HostOptions.h"
#include "host/client/JobResult.h"
#include "host/client/JobView.h"
#include "host/client/WorkCache.h"

// What the commands work with, found once before the first file.
struct HostSetup {
  std::string engine;          // quietlark_engine beside quietlark
  std::string cacheDirectory;  // the work directories live under it
  std::string weights;         // clean only
  std::uint64_t cacheLimit = defaultCacheLimit;  // bytes of work kept, past which the oldest goes
};

// `process` for each file, with its work kept for a remix.
BatchOutcome runClean(const HostOptions& options, const HostSetup& setup, JobView& view);

// `mix` for each file, from the work its last clean kept.
BatchOutcome runRemix(const HostOptions& options, const HostSetup& setup, JobView& view);

// `quietlark cache`: what the work cache holds and its limit, or, with
// --clear, empties it. Returns the exit status.
int runCache(const HostOptions& options, const HostSetup& setup);
