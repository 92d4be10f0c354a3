#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/protocol/EventFields.h"
#include "engine/protocol/Stages.h"

// The events of the engine's standard output as values (docs/protocol.md
// gives them whole). The engine fills every field it writes; a host reads a
// line into the same type, where a key the line lacks, or holds with another
// type, stays empty. Each key is bound to its field once, in Events.cpp, for
// writing and reading alike. (No Qt keyword here: the window includes it.)

namespace eventName {
inline constexpr const char* probe = "probe";
inline constexpr const char* info = "info";
inline constexpr const char* stage = "stage";
inline constexpr const char* progress = "progress";
inline constexpr const char* done = "done";
inline constexpr const char* error = "error";
}  // namespace eventName

// `probe`'s answer.
struct ProbeEvent {
  std::optional<double> duration;  // seconds
  std::optional<bool> hasAudio;
  std::optional<bool> hasVideo;
  bool operator==(const ProbeEvent&) const;
};

// The input as `process` and `mix` found it, and what they will write.
struct InfoEvent {
  std::optional<double> duration;  // seconds of the input
  std::optional<bool> hasVideo;
  std::optional<std::string> exportKind;  // the export that is done: "video", "audio" or "none"
  std::optional<double> outDuration;      // seconds of the result: duration / speed
  // Written only when the input has more than one; the first is the one cleaned.
  std::optional<std::int64_t> audioStreams;
  bool operator==(const InfoEvent&) const;
};

struct StageEvent {
  std::optional<std::string> stage;  // a stageName
  bool operator==(const StageEvent&) const;
};

// The clean stage reports chunks (done of total, seconds left); the export
// stage the share of the output written.
struct ProgressEvent {
  std::optional<std::string> stage;  // stageName::clean or stageName::exporting
  std::optional<std::int64_t> done;
  std::optional<std::int64_t> total;
  // Absent (export), null (the clean stage's first event, before any chunk)
  // or seconds with one decimal.
  std::optional<std::optional<double>> eta;
  std::optional<std::string> device;  // the clean stage's first event: what the network runs on
  std::optional<double> fraction;     // 0 to 1, three decimals
  bool operator==(const ProgressEvent&) const;
};

// The paths as the engine built them: the output (absent for export "none")
// and the dry and enhanced work files.
struct DoneEvent {
  std::optional<std::string> output;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool operator==(const DoneEvent&) const;
};

// The last event of a failed run.
struct ErrorEvent {
  std::optional<std::string> code;  // an errorCode
  std::optional<std::string> detail;
  bool operator==(const ErrorEvent&) const;
};

class EventSink;  // EventStream.h

using EngineEvent = std::variant<ProbeEvent, InfoEvent, StageEvent, ProgressEvent, DoneEvent, ErrorEvent>;

// The clean stage's progress events as the engine writes them.
ProgressEvent cleanStarted(std::int64_t total, const std::string& device);
ProgressEvent cleanProgressed(std::int64_t done, std::int64_t total, double eta);
ProgressEvent exportProgressed(double fraction);

const char* nameOf(const EngineEvent& event);
// The fields of the event's line, its name apart.
EventFields fieldsOf(const EngineEvent& event);

void emitEvent(EventSink& events, const EngineEvent& event);
// The event's line without its line feed, as StandardOutputEvents writes it.
std::string eventLine(const EngineEvent& event);

// A line or parsed JSON value as an event; none when it is not a JSON object
// whose "event" names one of the six.
std::optional<EngineEvent> readEvent(const nlohmann::json& object);
std::optional<EngineEvent> readEventLine(const std::string& line);
