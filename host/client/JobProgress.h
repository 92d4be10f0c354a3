#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/protocol/Events.h"

using Clock = std::chrono::steady_clock;

// One stage of an engine run as the events showed it.
struct StageProgress {
  std::string name;  // the engine's word: extract, speed, load, clean, export
  Clock::time_point started;
  std::optional<Clock::time_point> finished;
  std::optional<double> fraction;  // share done, 0 to 1, when the engine reports one
  std::optional<double> eta;       // seconds left as the engine estimated them at etaTime
  Clock::time_point etaTime;
  // Paused by Ctrl-Z while under way: the engine's estimates count the pause
  // as work from then on, so the time left is judged from the share done.
  bool paused = false;
  std::string device;              // what the network runs on (clean only)
};

// The engine's own report of a failure.
struct EngineFailure {
  std::string code;
  std::string detail;
};

// Everything the events of one engine run said, in a form to show.
struct JobProgress {
  std::vector<StageProgress> stages;  // in the order they began; the last one is current
  std::optional<double> duration;     // seconds of the input
  std::optional<double> outDuration;  // seconds of the result (differs after a speed change)
  int audioStreams = 1;               // in the input; the engine cleans the first
  bool videoResult = false;           // a video is written, which keeps the other audio streams
  std::optional<std::string> output;  // the file written, as an absolute path
  std::optional<EngineFailure> failure;
  bool done = false;
};

// Takes one event of the engine into the progress.
void applyEvent(JobProgress& progress, const EngineEvent& event, Clock::time_point now);
// The same for a parsed line: lines that are not events, and events it does
// not know, change nothing.
void applyEvent(JobProgress& progress, const nlohmann::json& line, Clock::time_point now);

// "2 audio streams: the first is cleaned, the others kept as they are" (a
// video result), or "...: only the first is cleaned" (a sound file), for an
// input with more than one; empty otherwise.
std::string audioStreamsNote(const JobProgress& progress);

// The stage under way, if any.
const StageProgress* currentStage(const JobProgress& progress);

// Seconds left in a stage at `now`: the engine's estimate counted down, or
// for a stage that reports only its share, the time so far scaled by it.
std::optional<double> secondsLeft(const StageProgress& stage, Clock::time_point now);

// Time spent paused (Ctrl-Z until fg) is not time the stage worked: the
// current stage's start and its estimate's time move on by `paused`, so its
// time so far and its time left are counted without it, and later estimates
// of the engine, whose clock ran on, are left aside.
void leaveOutPause(JobProgress& progress, Clock::duration paused);

double secondsBetween(Clock::time_point from, Clock::time_point to);
