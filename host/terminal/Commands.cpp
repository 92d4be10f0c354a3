/*
 * Carries out clean, remix and cache once the options and the set-up are known. runClean and
 * runRemix hand runEachFile a function that deals with one file, and they meet in that file's work
 * folder: a finished clean leaves a record there through keepWork, and a remix reads it back
 * through keptWork to find the run folder and the speed. runCache works on the cache as a whole
 * and starts no engine.
 */
#include "host/terminal/Commands.h"

#include "platform/StandardStreams.h"
#include "host/terminal/Batch.h"
#include "host/client/EngineArguments.h"
#include "host/client/EngineJob.h"
#include "host/client/FailureWords.h"
#include "host/client/KeptWork.h"
#include "host/client/Locations.h"
#include "host/terminal/Summary.h"
#include "host/client/WorkCache.h"

BatchOutcome runClean(const HostOptions& options, const HostSetup& setup, JobView& view) {
  const std::string workCache = workCacheFolder(setup.cacheDirectory);
  return runEachFile(options.files, [&](const std::string& file) {
    const std::string fileWork = workDirectoryFor(file, setup.cacheDirectory);
    // A run folder of its own: until this clean finishes, the last finished
    // one's record and files stay as they were, for a remix.
    const std::string run = newRunFolder(fileWork);
    JobResult result =
        runEngineJob({setup.engine, processArguments(options, file, run, setup.weights, sharesStem(options, file)),
                      file, run},
                     view);
    if (result.end != JobEnd::done) {
      // No record names this folder yet, so removing it takes nothing from a later remix.
      removeRunFolder(run);
      return result;
    }
    // The order matters: leftovers go before the cache is measured, and the record is written only
    // for a finished run. Pruning comes last, with this file's folder exempt, so a limit of 0
    // still keeps the latest work.
    removeLeftovers(run);
    keepWork(fileWork, {fullPath(file), options.speed, run});
    pruneWorkCache(workCache, setup.cacheLimit, fileWork);
    return result;
  });
}

BatchOutcome runRemix(const HostOptions& options, const HostSetup& setup, JobView& view) {
  return runEachFile(options.files, [&](const std::string& file) {
    const std::string workDirectory = workDirectoryFor(file, setup.cacheDirectory);
    const std::optional<KeptWork> kept = keptWork(workDirectory);
    // The record must name this same input, or the remix would blend another file's sound.
    if (!kept || kept->input != fullPath(file)) {
      JobResult refused;
      refused.file = file;
      refused.workDirectory = workDirectory;
      refused.end = JobEnd::failed;
      refused.failure = describeNothingKept(workDirectory);
      // No engine runs for a refused file, so the view is told of its start and end from here.
      view.started(file);
      view.ended(refused);
      return refused;
    }
    // The speed comes from the record, as the command line refuses --speed for a remix.
    JobResult result = runEngineJob(
        {setup.engine, mixArguments(options, file, kept->directory, kept->speed, sharesStem(options, file)), file,
         kept->directory},
        view);
    // Done after a failed mix too; the kept folder itself stays for the next remix.
    removeLeftovers(kept->directory);
    return result;
  });
}

int runCache(const HostOptions& options, const HostSetup& setup) {
  const std::string workCache = workCacheFolder(setup.cacheDirectory);
  if (options.clearCache) {
    // The figures are what the cache held before the removal; measuring afterwards would be too
    // late.
    const CacheUse cleared = clearWorkCache(workCache);
    writeStandardOutput(wrappedFor(StandardStream::output,
                                   "Removed " + formatBytes(cleared.bytes) + " of work from " + workCache +
                                       " (the work of " + std::to_string(cleared.files) +
                                       (cleared.files == 1 ? " file" : " files") +
                                       "; a remix needs a new clean of them).\n",
                                   "  "));
    return 0;
  }
  const CacheUse use = cacheUse(workCache);
  writeStandardOutput(wrappedFor(StandardStream::output,
                                 "Work kept for remix in " + workCache + ":\n  " + formatBytes(use.bytes) +
                                     ", the work of " + std::to_string(use.files) +
                                     (use.files == 1 ? " file" : " files") + "; at most " +
                                     formatBytes(setup.cacheLimit) +
                                     " is kept (QUIETLARK_CACHE_LIMIT), the oldest going first.\n"
                                     "  quietlark cache --clear removes it all.\n",
                                 "    "));
  return 0;
}
