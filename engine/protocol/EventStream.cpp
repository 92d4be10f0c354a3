#include "engine/protocol/EventStream.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/StandardStreams.h"

namespace {

using Json = nlohmann::json;  // std::map underneath: keys come out in byte order

bool isFinite(const EventValue& value) {
  const double* number = std::get_if<double>(&value);
  return number == nullptr || std::isfinite(*number);
}

Json jsonValue(const EventValue& value) {
  return std::visit([](const auto& content) { return Json(content); }, value);
}

}  // namespace

std::string eventLine(const std::string& name, EventFields fields) {
  fields[eventNameKey] = name;
  Json object = Json::object();
  for (const auto& [key, value] : fields) {
    if (!isFinite(value)) return "";
    object[key] = jsonValue(value);
  }
  // Compact, "/" left as it is, invalid UTF-8 replaced by U+FFFD instead of
  // throwing: paths and tool output are not ours to vouch for.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void StandardOutputEvents::emit(const std::string& name, EventFields fields) {
  // One write per line, so the host sees each event at once and whole. A
  // host that closed its end loses the events; the run itself goes on.
  writeStandardOutput(eventLine(name, std::move(fields)) + "\n");
}
