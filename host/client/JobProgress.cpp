/*
 * Folds the engine's events, one at a time, into a JobProgress that can be shown, and answers
 * questions about it. A parsed line goes through readEvent to the typed applyEvent, where the
 * visitor Apply picks the change by the event's type. The stages form a list in which only the
 * last can be unfinished: stageNamed closes it before adding another, and a DoneEvent closes the
 * final one. The caller passes in the time, so no clock is read here.
 */
#include "host/client/JobProgress.h"

#include <algorithm>
#include <filesystem>

#include "engine/protocol/EngineCommandLine.h"

namespace {

void finishCurrent(JobProgress& progress, Clock::time_point now) {
  // A stage that is already closed keeps its first finish time.
  if (progress.stages.empty() || progress.stages.back().finished) return;
  StageProgress& stage = progress.stages.back();
  stage.finished = now;
  stage.fraction = 1.0;
  stage.eta = 0.0;
}

// The stage a "stage" or "progress" event names; a new one begins when the
// engine moves on (the clean stage begins with its first progress event).
StageProgress& stageNamed(JobProgress& progress, const std::string& name, Clock::time_point now) {
  // The reference returned points into the vector, so it holds only until the next stage is added.
  if (progress.stages.empty() || progress.stages.back().name != name) {
    finishCurrent(progress, now);
    StageProgress stage;
    stage.name = name;
    stage.started = now;
    progress.stages.push_back(stage);
  }
  return progress.stages.back();
}

// Each event's effect on the progress, by its type.
struct Apply {
  JobProgress& progress;
  Clock::time_point now;

  void operator()(const ProbeEvent&) const {}

  void operator()(const InfoEvent& info) const {
    progress.duration = info.duration;
    progress.outDuration = info.outDuration;
    const std::optional<std::int64_t> streams = info.audioStreams;
    // The range is checked before the cast to int: 3 stays 3, while a missing count, 0 or 5000000
    // becomes 1.
    progress.audioStreams = streams && *streams >= 1 && *streams < 1000000 ? static_cast<int>(*streams) : 1;
    progress.videoResult = info.exportKind == std::string(exportWord::video) && info.hasVideo == true;
  }

  void operator()(const StageEvent& event) const { stageNamed(progress, event.stage.value_or(""), now); }

  void operator()(const ProgressEvent& event) const {
    StageProgress& stage = stageNamed(progress, event.stage.value_or(""), now);
    if (event.device && !event.device->empty()) stage.device = *event.device;
    if (event.fraction) stage.fraction = std::clamp(*event.fraction, 0.0, 1.0);
    // Counts take precedence over a fraction in the same event: 300 of 1200 gives 0.25. A total of
    // 0 is passed over, since it would divide by zero.
    if (event.done && event.total && *event.total > 0) {
      stage.fraction = std::clamp(static_cast<double>(*event.done) / static_cast<double>(*event.total), 0.0, 1.0);
    }
    // Without a number here the earlier estimate stays and goes on counting down from its own
    // etaTime.
    if (event.eta && *event.eta) {
      stage.eta = std::max(**event.eta, 0.0);
      stage.etaTime = now;
      // With the estimate dropped, secondsLeft falls back to the share done.
      if (stage.paused) stage.eta.reset();
    }
  }

  void operator()(const DoneEvent& done) const {
    finishCurrent(progress, now);
    // Shown as a whole path, whether the output folder was given as one or
    // not: the engine names the result as the folder was given.
    if (done.output && !done.output->empty()) {
      progress.output = std::filesystem::absolute(*done.output).lexically_normal().string();
    }
    progress.done = true;
  }

  // The stage is left unfinished, so currentStage still tells where the run failed.
  void operator()(const ErrorEvent& error) const {
    progress.failure = EngineFailure{error.code.value_or(""), error.detail.value_or("")};
  }
};

}  // namespace

void applyEvent(JobProgress& progress, const EngineEvent& event, Clock::time_point now) {
  // std::visit needs an overload for each event type, so a type added to EngineEvent without one
  // in Apply does not compile.
  std::visit(Apply{progress, now}, event);
}

void applyEvent(JobProgress& progress, const nlohmann::json& line, Clock::time_point now) {
  if (const std::optional<EngineEvent> event = readEvent(line)) applyEvent(progress, *event, now);
}

// The pointer goes into progress.stages; an event that begins a stage can invalidate it.
const StageProgress* currentStage(const JobProgress& progress) {
  if (progress.stages.empty() || progress.stages.back().finished) return nullptr;
  return &progress.stages.back();
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::optional<double> secondsLeft(const StageProgress& stage, Clock::time_point now) {
  if (stage.finished) return 0.0;
  if (stage.eta) return std::max(*stage.eta - secondsBetween(stage.etaTime, now), 0.0);
  if (stage.fraction && *stage.fraction > 0) {
    // A quarter done after 30 seconds gives 30 * 0.75 / 0.25 = 90 seconds left. A share of 0
    // cannot be scaled, hence the test above.
    return secondsBetween(stage.started, now) * (1.0 - *stage.fraction) / *stage.fraction;
  }
  return std::nullopt;
}

void leaveOutPause(JobProgress& progress, Clock::duration paused) {
  if (progress.stages.empty() || progress.stages.back().finished) return;
  StageProgress& stage = progress.stages.back();
  // Moving both times forward by the pause cancels it in the later subtractions from now.
  stage.started += paused;
  stage.etaTime += paused;
  stage.paused = true;
}

std::string audioStreamsNote(const JobProgress& progress) {
  if (progress.audioStreams < 2) return "";
  const std::string streams = std::to_string(progress.audioStreams) + " audio streams: ";
  if (progress.videoResult) return streams + "the first is cleaned, the others kept as they are";
  return streams + "only the first is cleaned";
}
