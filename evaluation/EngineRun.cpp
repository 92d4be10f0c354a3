/*
 * Runs the engine as a child process on one file and judges the run from two signs: its exit
 * status and the event lines on its standard output. The event lines are reduced to an outcome,
 * which either yields the path of the enhanced file or feeds the text of the exception.
 */
#include "evaluation/EngineRun.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/Events.h"
#include "evaluation/ChildRun.h"

namespace {

struct EngineOutcome {
  std::string afterPath;  // from the "done" event
  std::string failure;    // from the "error" event: "detail (code)"
};

EngineOutcome readEvents(const std::string& output) {
  EngineOutcome outcome;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<EngineEvent> event = readEventLine(line);
    // Lines that are not events are passed over, and of several events of one kind the last one
    // counts.
    if (!event) continue;
    if (const auto* done = std::get_if<DoneEvent>(&*event)) outcome.afterPath = done->after.value_or("");
    if (const auto* error = std::get_if<ErrorEvent>(&*event)) {
      // An error event without detail or code still gives " ()", so the failure text is not empty
      // and failureText prefers it.
      outcome.failure = error->detail.value_or("") + " (" + error->code.value_or("") + ")";
    }
  }
  return outcome;
}

std::string failureText(const ChildRun& run, const EngineOutcome& outcome) {
  if (!outcome.failure.empty()) return outcome.failure;
  const std::string said = lastLine(run.error);
  if (run.status != 0) return "exit status " + std::to_string(run.status) + (said.empty() ? "" : ": " + said);
  return "no \"done\" event";
}

}  // namespace

double runEngineOn(const EngineSetup& engine, const std::string& input, const std::string& workDir,
                   const std::string& output) {
  EngineCall call;
  call.command = commandWord::process;
  call.input = input;
  call.workDir = workDir;
  call.exportKind = exportWord::none;
  call.weights = engine.weights;
  const ChildRun run = runToCompletion(engine.executable, engineArguments(call));
  const EngineOutcome outcome = readEvents(run.output);
  if (run.status != 0 || outcome.afterPath.empty()) {
    throw std::runtime_error("the engine failed on " + input + ": " + failureText(run, outcome));
  }
  // The move must come before remove_all, which deletes workDir with all it holds; a failed run
  // throws earlier and leaves workDir in place.
  std::filesystem::rename(outcome.afterPath, output);
  std::filesystem::remove_all(workDir);
  return run.seconds;
}
