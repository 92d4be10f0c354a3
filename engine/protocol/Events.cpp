/*
 * Turns the typed events into name-and-field maps and reads them back from JSON. The Binding
 * specialisations list an event's keys once, and two visitors walk that list: FieldWriter copies
 * the filled fields into an EventFields, FieldReader looks the keys up in a parsed object.
 * Emitting, formatting a line and comparing two events all go through the written fields, so they
 * agree on what an event holds. Reading picks the variant alternative whose bound name equals the
 * "event" string. A field added to an event struct must also be listed in its binding, or it is
 * neither written, read nor compared.
 */
#include "engine/protocol/Events.h"

#include <utility>

#include "engine/protocol/EventStream.h"

namespace {

using Json = nlohmann::json;

// Each event's name and keys, bound to its fields once: `each` hands every
// (key, field) pair to a visitor that writes or reads it.
template <class Event>
struct Binding;

template <>
struct Binding<ProbeEvent> {
  static constexpr const char* name = eventName::probe;
  // E is deduced as const when FieldWriter visits and as non-const when FieldReader does, so one
  // list serves both directions.
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("duration", e.duration);
    visit("has_audio", e.hasAudio);
    visit("has_video", e.hasVideo);
  }
};

template <>
struct Binding<InfoEvent> {
  static constexpr const char* name = eventName::info;
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("duration", e.duration);
    visit("has_video", e.hasVideo);
    // The key is a reserved word in C++, so the field has to be called something else.
    visit("export", e.exportKind);
    visit("out_duration", e.outDuration);
    visit("audio_streams", e.audioStreams);
  }
};

template <>
struct Binding<StageEvent> {
  static constexpr const char* name = eventName::stage;
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("stage", e.stage);
  }
};

template <>
struct Binding<ProgressEvent> {
  static constexpr const char* name = eventName::progress;
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("stage", e.stage);
    visit("done", e.done);
    visit("total", e.total);
    // The visitor sees T = std::optional<double> here, which selects the overloads of valueOf and
    // take that know null.
    visit("eta", e.eta);
    visit("device", e.device);
    visit("fraction", e.fraction);
  }
};

template <>
struct Binding<DoneEvent> {
  static constexpr const char* name = eventName::done;
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("output", e.output);
    visit("before", e.before);
    visit("after", e.after);
  }
};

template <>
struct Binding<ErrorEvent> {
  static constexpr const char* name = eventName::error;
  template <class E, class Visit>
  static void each(E& e, Visit&& visit) {
    visit("code", e.code);
    visit("detail", e.detail);
  }
};

// Writing: an empty field leaves its key out; a present null is written null.
EventValue valueOf(const std::string& value) { return value; }
EventValue valueOf(double value) { return value; }
EventValue valueOf(std::int64_t value) { return value; }
EventValue valueOf(bool value) { return value; }
EventValue valueOf(const std::optional<double>& value) {
  return value ? EventValue(*value) : EventValue(nullptr);
}

// Holds a reference, so the map it fills must outlive the visit.
struct FieldWriter {
  EventFields& fields;
  template <class T>
  void operator()(const char* key, const std::optional<T>& field) const {
    if (field) fields[key] = valueOf(*field);
  }
};

// Reading: a value of another type counts as no value.
bool take(const Json& value, std::string& field) {
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}
bool take(const Json& value, double& field) {
  // Accepts integers too: a duration written as 12 reads as 12.0.
  if (!value.is_number()) return false;
  field = value.get<double>();
  return true;
}
bool take(const Json& value, std::int64_t& field) {
  // Stricter than the double overload: 3 is taken, 3.0 is not.
  if (!value.is_number_integer()) return false;
  field = value.get<std::int64_t>();
  return true;
}
bool take(const Json& value, bool& field) {
  if (!value.is_boolean()) return false;
  field = value.get<bool>();
  return true;
}
// Null counts as a value here, unlike in the plain double overload, which refuses it.
bool take(const Json& value, std::optional<double>& field) {
  if (value.is_null()) {
    field.reset();
    return true;
  }
  double number = 0;
  if (!take(value, number)) return false;
  field = number;
  return true;
}

struct FieldReader {
  const Json& object;
  template <class T>
  void operator()(const char* key, std::optional<T>& field) const {
    const auto found = object.find(key);
    if (found == object.end()) return;
    // Read into a temporary first, so a value of the wrong type leaves the field empty.
    T value{};
    if (take(*found, value)) field = std::move(value);
  }
};

template <class Event>
EventFields fieldsOfEvent(const Event& event) {
  EventFields fields;
  Binding<Event>::each(event, FieldWriter{fields});
  return fields;
}

// Compares what would be written, so an absent eta and a null eta differ: only the second puts its
// key in the map. A NaN in a field makes an event unequal even to itself.
template <class Event>
bool sameFields(const Event& a, const Event& b) {
  return fieldsOfEvent(a) == fieldsOfEvent(b);
}

// Tries the variant's alternatives in order, passing a blank one of each type. The one whose name
// matches is filled and kept; if none matches, the result stays empty.
template <std::size_t... Index>
std::optional<EngineEvent> readNamed(const std::string& name, const Json& object, std::index_sequence<Index...>) {
  std::optional<EngineEvent> event;
  auto tryAlternative = [&](auto alternative) {
    using Event = decltype(alternative);
    // Once an event is found, the remaining alternatives are skipped.
    if (event || name != Binding<Event>::name) return;
    Binding<Event>::each(alternative, FieldReader{object});
    event = alternative;
  };
  (tryAlternative(std::variant_alternative_t<Index, EngineEvent>{}), ...);
  return event;
}

}  // namespace

bool ProbeEvent::operator==(const ProbeEvent& other) const { return sameFields(*this, other); }
bool InfoEvent::operator==(const InfoEvent& other) const { return sameFields(*this, other); }
bool StageEvent::operator==(const StageEvent& other) const { return sameFields(*this, other); }
bool ProgressEvent::operator==(const ProgressEvent& other) const { return sameFields(*this, other); }
bool DoneEvent::operator==(const DoneEvent& other) const { return sameFields(*this, other); }
bool ErrorEvent::operator==(const ErrorEvent& other) const { return sameFields(*this, other); }

ProgressEvent cleanStarted(std::int64_t total, const std::string& device) {
  ProgressEvent event;
  event.stage = stageName::clean;
  event.done = 0;
  event.total = total;
  // An outer optional holding an empty inner one, which is written as null. Assigning std::nullopt
  // would empty the outer one and drop the key.
  event.eta = std::optional<double>();
  event.device = device;
  return event;
}

// Leaves device unset, so its key appears only in the event from cleanStarted.
ProgressEvent cleanProgressed(std::int64_t done, std::int64_t total, double eta) {
  ProgressEvent event;
  event.stage = stageName::clean;
  event.done = done;
  event.total = total;
  event.eta = eta;
  return event;
}

ProgressEvent exportProgressed(double fraction) {
  ProgressEvent event;
  event.stage = stageName::exporting;
  event.fraction = fraction;
  return event;
}

const char* nameOf(const EngineEvent& event) {
  return std::visit([](const auto& e) { return Binding<std::decay_t<decltype(e)>>::name; }, event);
}

EventFields fieldsOf(const EngineEvent& event) {
  return std::visit([](const auto& e) { return fieldsOfEvent(e); }, event);
}

void emitEvent(EventSink& events, const EngineEvent& event) { events.emit(nameOf(event), fieldsOf(event)); }

// Empty when a field holds a non-finite number, as the two-argument overload decides.
std::string eventLine(const EngineEvent& event) { return eventLine(nameOf(event), fieldsOf(event)); }

std::optional<EngineEvent> readEvent(const Json& object) {
  // This also catches text that failed to parse, which readEventLine passes on as a discarded
  // value.
  if (!object.is_object()) return std::nullopt;
  const auto name = object.find(eventNameKey);
  if (name == object.end() || !name->is_string()) return std::nullopt;
  return readNamed(name->get<std::string>(), object, std::make_index_sequence<std::variant_size_v<EngineEvent>>{});
}

std::optional<EngineEvent> readEventLine(const std::string& line) {
  // With exceptions off, malformed text gives a discarded JSON value, which is not an object, so
  // readEvent returns none.
  return readEvent(Json::parse(line, nullptr, /*allow_exceptions=*/false));
}
