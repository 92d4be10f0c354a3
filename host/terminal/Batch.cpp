/*
 * Runs a list of files one at a time and turns their results into an exit status. Each file gets a
 * result, in order, even those never started because an interrupt came first.
 */
#include "host/terminal/Batch.h"

#include <algorithm>

#include "host/client/platform/InterruptSignals.h"

BatchOutcome runEachFile(const std::vector<std::string>& files,
                         const std::function<JobResult(const std::string& file)>& runFile) {
  BatchOutcome outcome;
  for (const std::string& file : files) {
    if (!outcome.interruptedBy) {
      // Takes the signals that came between two files, when there is no child group to pause.
      const SignalsTaken signals = takeSignals();
      if (signals.suspend) suspendWithChild(std::nullopt);
      outcome.interruptedBy = signals.interrupt;
    }
    if (outcome.interruptedBy) {
      JobResult waiting;
      waiting.file = file;
      outcome.results.push_back(waiting);
      continue;
    }
    outcome.results.push_back(runFile(file));
    outcome.interruptedBy = outcome.results.back().interruptedBy;
  }
  return outcome;
}

int exitStatusOf(const BatchOutcome& outcome) {
  constexpr int signalBase = 128;
  // An interrupt outranks a failure: SIGTERM, 15, gives 143 even when an earlier file failed.
  if (outcome.interruptedBy) return signalBase + *outcome.interruptedBy;
  const bool anyFailed = std::any_of(outcome.results.begin(), outcome.results.end(),
                                     [](const JobResult& result) { return result.end == JobEnd::failed; });
  return anyFailed ? 1 : 0;
}
