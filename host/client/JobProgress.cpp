#include "host/client/JobProgress.h"

#include <algorithm>
#include <filesystem>

using nlohmann::json;

namespace {

std::optional<double> number(const json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::string text(const json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void finishCurrent(JobProgress& progress, Clock::time_point now) {
  if (progress.stages.empty() || progress.stages.back().finished) return;
  StageProgress& stage = progress.stages.back();
  stage.finished = now;
  stage.fraction = 1.0;
  stage.eta = 0.0;
}

// The stage a "stage" or "progress" event names; a new one begins when the
// engine moves on (the clean stage begins with its first progress event).
StageProgress& stageNamed(JobProgress& progress, const std::string& name, Clock::time_point now) {
  if (progress.stages.empty() || progress.stages.back().name != name) {
    finishCurrent(progress, now);
    StageProgress stage;
    stage.name = name;
    stage.started = now;
    progress.stages.push_back(stage);
  }
  return progress.stages.back();
}

void applyProgress(JobProgress& progress, const json& event, Clock::time_point now) {
  StageProgress& stage = stageNamed(progress, text(event, "stage"), now);
  if (const std::string device = text(event, "device"); !device.empty()) stage.device = device;
  if (const auto fraction = number(event, "fraction")) stage.fraction = std::clamp(*fraction, 0.0, 1.0);
  const auto done = number(event, "done");
  const auto total = number(event, "total");
  if (done && total && *total > 0) stage.fraction = std::clamp(*done / *total, 0.0, 1.0);
  if (const auto eta = number(event, "eta")) {
    stage.eta = std::max(*eta, 0.0);
    stage.etaTime = now;
    if (stage.paused) stage.eta.reset();
  }
}

}  // namespace

void applyEvent(JobProgress& progress, const json& event, Clock::time_point now) {
  if (!event.is_object()) return;
  const std::string name = text(event, "event");
  if (name == "info") {
    progress.duration = number(event, "duration");
    progress.outDuration = number(event, "out_duration");
    const std::optional<double> streams = number(event, "audio_streams");
    progress.audioStreams = streams && *streams >= 1 && *streams < 1e6 ? static_cast<int>(*streams) : 1;
    const auto picture = event.find("has_video");
    progress.videoResult = text(event, "export") == "video" && picture != event.end() && *picture == true;
  } else if (name == "stage") {
    stageNamed(progress, text(event, "stage"), now);
  } else if (name == "progress") {
    applyProgress(progress, event, now);
  } else if (name == "done") {
    finishCurrent(progress, now);
    // Shown as a whole path, whether the output folder was given as one or
    // not: the engine names the result as the folder was given.
    if (const std::string output = text(event, "output"); !output.empty()) {
      progress.output = std::filesystem::absolute(output).lexically_normal().string();
    }
    progress.done = true;
  } else if (name == "error") {
    progress.failure = EngineFailure{text(event, "code"), text(event, "detail")};
  }
}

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
    return secondsBetween(stage.started, now) * (1.0 - *stage.fraction) / *stage.fraction;
  }
  return std::nullopt;
}

void leaveOutPause(JobProgress& progress, Clock::duration paused) {
  if (progress.stages.empty() || progress.stages.back().finished) return;
  StageProgress& stage = progress.stages.back();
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
