/*
 * Turns an EngineCall into the argument strings for an engine process, leaving out each optional
 * flag that has no value.
 */
#include "engine/protocol/EngineCommandLine.h"

#include <charconv>

namespace {

void addFlag(std::vector<std::string>& arguments, const char* name, const std::optional<std::string>& value) {
  // A present but empty string still adds the flag and an empty argument; only an absent value
  // adds neither.
  if (!value) return;
  arguments.push_back(name);
  arguments.push_back(*value);
}

// The formatted number converts to an optional string, so this call picks the text overload above.
void addFlag(std::vector<std::string>& arguments, const char* name, const std::optional<double>& value) {
  if (value) addFlag(arguments, name, argumentNumber(*value));
}

}  // namespace

std::vector<std::string> engineArguments(const EngineCall& call) {
  std::vector<std::string> arguments{call.command, flag::input, call.input};
  addFlag(arguments, flag::workDir, call.workDir);
  addFlag(arguments, flag::speed, call.speed);
  addFlag(arguments, flag::mix, call.mix);
  addFlag(arguments, flag::exportKind, call.exportKind);
  addFlag(arguments, flag::outputDir, call.outputDir);
  addFlag(arguments, flag::outputName, call.outputName);
  addFlag(arguments, flag::weights, call.weights);
  return arguments;
}

std::vector<std::string> engineCommand(const std::string& program, const EngineCall& call) {
  std::vector<std::string> command{program};
  const std::vector<std::string> arguments = engineArguments(call);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string argumentNumber(double value) {
  char text[32];
  // to_chars writes no terminating null, so the end pointer bounds the text: 1.0 gives "1". The
  // longest shortest-form double takes 24 characters, so 32 suffice.
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}
