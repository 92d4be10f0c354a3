#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

// A field value of an event: text, double, integer, boolean or null.
using EventValue = std::variant<std::string, double, std::int64_t, bool, std::nullptr_t>;
using EventFields = std::map<std::string, EventValue>;

// The key every line carries, whose value is the event's name.
inline constexpr const char* eventNameKey = "event";
