#pragma once

#include <optional>
#include <string>
#include <vector>

// The engine's command line, as Options.cpp reads it and a host builds it:
// a command word, then flags that each take the next argument as value.

namespace commandWord {
inline constexpr const char* probe = "probe";
inline constexpr const char* process = "process";
inline constexpr const char* mix = "mix";
}  // namespace commandWord

namespace flag {
inline constexpr const char* input = "--input";
inline constexpr const char* speed = "--speed";
inline constexpr const char* exportKind = "--export";
inline constexpr const char* mix = "--mix";
inline constexpr const char* outputDir = "--output-dir";
inline constexpr const char* workDir = "--work-dir";
inline constexpr const char* weights = "--weights";
inline constexpr const char* outputName = "--output-name";
}  // namespace flag

// The values of --export: "none" only for `process`.
namespace exportWord {
inline constexpr const char* video = "video";
inline constexpr const char* audio = "audio";
inline constexpr const char* none = "none";
}  // namespace exportWord

// The values of --output-name: what the result's name starts with.
namespace outputNameWord {
inline constexpr const char* stem = "stem";  // the input's name without its extension
inline constexpr const char* file = "file";  // its whole name
}  // namespace outputNameWord

// Both bounds are allowed; a value outside them, or not a number, is refused.
inline constexpr double minimumSpeed = 0.1;
inline constexpr double maximumSpeed = 100.0;
inline constexpr double minimumMix = 0.0;
inline constexpr double maximumMix = 1.0;

// The default of --weights, when the variable is present (even empty).
inline constexpr const char* weightsVariable = "QUIETLARK_WEIGHTS";

namespace exitStatus {
inline constexpr int success = 0;      // after `probe`'s "probe" event or the "done" event
inline constexpr int failure = 1;      // after the one "error" event
inline constexpr int terminated = 143;  // SIGTERM (128 + 15, as a shell reports it); no event
}  // namespace exitStatus

// One engine job as a host asks for it. An empty optional leaves its flag
// out, so the engine's default applies.
struct EngineCall {
  std::string command;  // a commandWord
  std::string input;    // always passed as --input, so a name that starts with "-" stays a name
  std::optional<std::string> workDir;
  std::optional<double> speed;
  std::optional<double> mix;
  std::optional<std::string> exportKind;
  std::optional<std::string> outputDir;
  std::optional<std::string> outputName;
  std::optional<std::string> weights;
};

// The arguments after the program's name, in the order of EngineCall's fields.
std::vector<std::string> engineArguments(const EngineCall& call);

// The whole argument vector of a child: `program` (the engine's path), then
// engineArguments.
std::vector<std::string> engineCommand(const std::string& program, const EngineCall& call);

// The shortest text that reads back to the same double, with "." whatever
// the locale: the engine parses numbers in the "C" locale.
std::string argumentNumber(double value);
