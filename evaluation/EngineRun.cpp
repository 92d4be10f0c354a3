/*
 * Runs the engine on one input and moves its result to the path the caller chose. The engine's
 * standard output is read as one JSON event per line, and the outcome is judged from those events
 * together with the exit status. A failure becomes one exception message, with the engine's own
 * error event preferred over its standard error.
 */
#include "evaluation/EngineRun.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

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
    // With exceptions off, a line that is not JSON gives a discarded value, which the object check
    // below skips.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const std::string name = event.value("event", "");
    if (name == "done") outcome.afterPath = event.value("after", "");
    if (name == "error") outcome.failure = event.value("detail", "") + " (" + event.value("code", "") + ")";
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
  const ChildRun run = runToCompletion(
      engine.executable,
      {"process", "--input", input, "--work-dir", workDir, "--weights", engine.weights, "--export", "none"});
  const EngineOutcome outcome = readEvents(run.output);
  // A zero status is not enough: without a path from a "done" event there is nothing to move.
  if (run.status != 0 || outcome.afterPath.empty()) {
    throw std::runtime_error("the engine failed on " + input + ": " + failureText(run, outcome));
  }
  // Moved before the work directory is deleted, as the result may lie inside it. A failed run
  // throws earlier and leaves that directory in place.
  std::filesystem::rename(outcome.afterPath, output);
  std::filesystem::remove_all(workDir);
  return run.seconds;
}
