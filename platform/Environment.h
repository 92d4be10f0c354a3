#pragma once

#include <optional>
#include <string>

// The value of an environment variable; no value when it is not set at all
// (a variable set to "" has the empty value).
std::optional<std::string> environmentValue(const std::string& name);

// Sets the variable for this process and the programs it starts from here on.
// Only while no other thread of the process reads or writes the environment.
void setEnvironmentValue(const std::string& name, const std::string& value);

// A variable and the value a program gives it, as constants.
struct EnvironmentSetting {
  const char* name;
  const char* value;
};
