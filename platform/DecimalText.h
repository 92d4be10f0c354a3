#pragma once

#include <optional>
#include <string>

// Whole-text strtod in the "C" locale: numbers on a command line or in a
// tool's output use "." whatever the user's locale says. No value for empty
// text, leading whitespace or any trailing character.
std::optional<double> parseDouble(const std::string& text);
