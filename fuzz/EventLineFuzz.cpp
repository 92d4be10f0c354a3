// The event writer on fields of any bytes and numbers: one line of JSON that
// reads back, or the empty line when a number has no JSON form.
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/protocol/EventStream.h"
#include "engine/tool/ToolText.h"
#include "fuzz/FuzzCheck.h"

namespace {

EventValue valueFrom(FuzzedDataProvider& provider) {
  switch (provider.ConsumeIntegralInRange(0, 4)) {
    case 0: return provider.ConsumeRandomLengthString();
    case 1: {
      // Raw bits, so NaNs and infinities come up as often as any number.
      const auto bits = provider.ConsumeIntegral<std::uint64_t>();
      double number = 0;
      std::memcpy(&number, &bits, sizeof number);
      return number;
    }
    case 2: return provider.ConsumeIntegral<std::int64_t>();
    case 3: return provider.ConsumeBool();
    default: return nullptr;
  }
}

bool isValidUtf8(const std::string& text) { return decodeUtf8(text) == text; }

bool hasNonFinite(const EventFields& fields) {
  for (const auto& [key, value] : fields) {
    const double* number = std::get_if<double>(&value);
    if (number != nullptr && !std::isfinite(*number) && key != "event") return true;
  }
  return false;
}

// The keys in the order the line gives them, ascending by bytes.
bool keysAscend(const std::string& line) {
  const auto ordered = nlohmann::ordered_json::parse(line);
  std::string previous;
  bool first = true;
  for (const auto& item : ordered.items()) {
    if (!first && !(previous < item.key())) return false;
    previous = item.key();
    first = false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString();
  EventFields fields;
  bool keysValid = isValidUtf8(name);
  for (int count = provider.ConsumeIntegralInRange(0, 8); count > 0; --count) {
    std::string key = provider.ConsumeRandomLengthString();
    keysValid = keysValid && isValidUtf8(key);
    fields[key] = valueFrom(provider);
  }
  const std::string line = eventLine(name, fields);
  fuzzCheck(line.find('\n') == std::string::npos, "a line feed inside an event line");
  if (hasNonFinite(fields)) {
    fuzzCheck(line.empty(), "a non-finite number written");
    return 0;
  }
  fuzzCheck(nlohmann::json::accept(line), "an event line that is not JSON");
  const auto event = nlohmann::json::parse(line);
  fuzzCheck(event.is_object() && event.contains("event") && event["event"].is_string(), "an event without its name");
  if (isValidUtf8(name)) fuzzCheck(event["event"] == name, "the event name changed");
  if (keysValid) fuzzCheck(keysAscend(line), "keys out of order");
  return 0;
}
