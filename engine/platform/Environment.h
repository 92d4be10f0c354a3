#pragma once

#include <optional>
#include <string>

// The value of an environment variable; no value when it is not set at all
// (a variable set to "" has the empty value).
std::optional<std::string> environmentValue(const std::string& name);
