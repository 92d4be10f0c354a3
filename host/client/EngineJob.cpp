#include "host/client/EngineJob.h"

#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "host/client/FailureWords.h"
#include "host/client/platform/InterruptSignals.h"
#include "host/client/platform/Readiness.h"

namespace {

// Enough of the engine's standard error to explain a failure; it writes a
// line or two at most, but a runaway child must not fill our memory.
constexpr size_t diagnosticsKept = 64 * 1024;

// Everything one run observed, until the engine has exited.
struct Observation {
  JobProgress progress;
  std::string pendingOutput;  // bytes of an event line not yet complete
  std::string diagnostics;
  std::optional<int> interruptedBy;
  Clock::duration paused{};  // under Ctrl-Z, left out of the run's time
  bool stopAsked = false;  // through the job's stop descriptor
};

void takeLine(const std::string& line, Observation& seen, JobView& view) {
  applyEvent(seen.progress, nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false), Clock::now());
  view.engineLine(line, seen.progress);
}

void takeOutput(const std::string& bytes, Observation& seen, JobView& view) {
  seen.pendingOutput += bytes;
  size_t start = 0;
  for (size_t end = seen.pendingOutput.find('\n'); end != std::string::npos;
       end = seen.pendingOutput.find('\n', start)) {
    takeLine(seen.pendingOutput.substr(start, end - start), seen, view);
    start = end + 1;
  }
  seen.pendingOutput.erase(0, start);
}

void takeDiagnostics(const std::string& bytes, Observation& seen) {
  seen.diagnostics += bytes;
  if (seen.diagnostics.size() > diagnosticsKept) {
    seen.diagnostics.erase(0, seen.diagnostics.size() - diagnosticsKept);
  }
}

// Reads one stream that poll found ready; closes it at end of file.
template <typename Take>
void drain(FileDescriptor& stream, Take take) {
  const std::string bytes = readAvailable(stream);
  if (bytes.empty()) {
    stream.close();
  } else {
    take(bytes);
  }
}

// Ctrl-C asks the engine to stop, once; Ctrl-Z pauses it with us.
void takeSignalsFor(const ChildProcess& child, Observation& seen, JobView& view) {
  const SignalsTaken signals = takeSignals();
  if (signals.interrupt && !seen.interruptedBy) {
    seen.interruptedBy = signals.interrupt;
    askToTerminate(child.id);
  }
  if (signals.suspend) {
    const Clock::time_point stopped = Clock::now();
    suspendWithChild(child.id);
    const Clock::duration paused = Clock::now() - stopped;
    leaveOutPause(seen.progress, paused);
    seen.paused += paused;
    view.resumed(seen.progress);
  }
}

void follow(ChildProcess& child, int stopDescriptor, Observation& seen, JobView& view) {
  while (child.output.isOpen() || child.error.isOpen()) {
    // Once asked, the stop descriptor stays readable: it is not watched again.
    const int stop = seen.stopAsked ? -1 : stopDescriptor;
    const std::vector<bool> ready =
        waitReadable({child.output.get(), child.error.get(), signalDescriptor(), stop}, view.tickMilliseconds());
    if (ready[2]) takeSignalsFor(child, seen, view);
    if (ready[3]) {
      seen.stopAsked = true;
      askToTerminate(child.id);
    }
    if (ready[0]) drain(child.output, [&](const std::string& bytes) { takeOutput(bytes, seen, view); });
    if (ready[1]) drain(child.error, [&](const std::string& bytes) { takeDiagnostics(bytes, seen); });
    if (!ready[0] && !ready[1] && !ready[2] && !ready[3]) view.tick(seen.progress);
  }
  if (!seen.pendingOutput.empty()) takeLine(seen.pendingOutput, seen, view);
}

JobEnd endOf(const Observation& seen, int status) {
  if (seen.progress.done && status == 0) return JobEnd::done;
  if (seen.interruptedBy || seen.stopAsked) return JobEnd::stopped;
  return JobEnd::failed;
}

}  // namespace

JobResult runEngineJob(const EngineJob& job, JobView& view) {
  JobResult result;
  result.file = job.file;
  result.workDirectory = job.workDirectory;
  const Clock::time_point start = Clock::now();
  if (auto unusable = describeUnusableInput(job.file)) {
    view.started(job.file);
    result.end = JobEnd::failed;
    result.failure = std::move(unusable);
    view.ended(result);
    return result;
  }
  ChildLaunch launch{job.engine, job.arguments};
  launch.ownProcessGroup = true;
  ChildProcess child = launchChild(launch);
  view.started(job.file);
  Observation seen;
  follow(child, job.stopDescriptor, seen, view);
  const int status = reapChild(child.id);
  result.seconds = secondsBetween(start + seen.paused, Clock::now());
  result.end = endOf(seen, status);
  result.progress = seen.progress;
  result.interruptedBy = seen.interruptedBy;
  if (result.end == JobEnd::failed) {
    result.failure = seen.progress.failure ? describeEngineFailure(*seen.progress.failure, job.workDirectory, job.file)
                                           : describeSilentEnd(status, seen.diagnostics);
  }
  view.ended(result);
  return result;
}
