/*
 * Carries out the two batch commands by handing runEachFile a function for one file. A clean drops
 * the old record, runs the engine and records input and speed; a remix reads that record back and
 * mixes at its speed. Both derive the work directory from the file and the same cache directory,
 * which is how a remix finds what a clean left.
 */
#include "host/Commands.h"

#include "host/Batch.h"
#include "host/EngineArguments.h"
#include "host/EngineJob.h"
#include "host/FailureWords.h"
#include "host/KeptWork.h"
#include "host/Locations.h"

BatchOutcome runClean(const HostOptions& options, const HostSetup& setup, JobView& view) {
  return runEachFile(options.files, [&](const std::string& file) {
    const std::string workDirectory = workDirectoryFor(file, setup.cacheDirectory);
    forgetWork(workDirectory);
    JobResult result = runEngineJob(
        {setup.engine, processArguments(options, file, workDirectory, setup.weights), file, workDirectory}, view);
    if (result.end == JobEnd::done) keepWork(workDirectory, {fullPath(file), options.speed});
    return result;
  });
}

BatchOutcome runRemix(const HostOptions& options, const HostSetup& setup, JobView& view) {
  return runEachFile(options.files, [&](const std::string& file) {
    const std::string workDirectory = workDirectoryFor(file, setup.cacheDirectory);
    const std::optional<KeptWork> kept = keptWork(workDirectory);
    // A record made for another input counts as none, so its sound is never mixed for this file.
    if (!kept || kept->input != fullPath(file)) {
      JobResult refused;
      refused.file = file;
      refused.workDirectory = workDirectory;
      refused.end = JobEnd::failed;
      refused.failure = describeNothingKept(workDirectory);
      // No engine job runs on this path, so the view is told of the start and end here.
      view.started(file);
      view.ended(refused);
      return refused;
    }
    return runEngineJob({setup.engine, mixArguments(options, file, workDirectory, kept->speed), file, workDirectory},
                        view);
  });
}
