/*
 * Turns the argument list into Options by looking each flag up in a table of setters. The first
 * argument is the command; the rest are flag and value pairs, except that `probe` also takes its
 * input bare. Values are stored without range checks.
 */
#include "engine/protocol/Options.h"

#include <functional>
#include <limits>
#include <map>

#include "engine/protocol/ErrorCodes.h"
#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/EngineError.h"
#include "platform/DecimalText.h"
#include "platform/Environment.h"

namespace {

// Unreadable text becomes NaN instead of an error here. Ordered comparisons with NaN are false, so
// a check must ask whether the value is inside its range, not outside it.
double numberOrNaN(const std::string& text) {
  return parseDouble(text).value_or(std::numeric_limits<double>::quiet_NaN());
}

using FlagSetter = std::function<void(Options&, const std::string&)>;

const std::map<std::string, FlagSetter>& flagSetters() {
  static const std::map<std::string, FlagSetter> setters{
      {flag::input, [](Options& o, const std::string& v) { o.input = v; }},
      {flag::speed, [](Options& o, const std::string& v) { o.speed = numberOrNaN(v); }},
      {flag::exportKind, [](Options& o, const std::string& v) { o.exportKind = v; }},
      {flag::mix, [](Options& o, const std::string& v) { o.mix = numberOrNaN(v); }},
      {flag::outputDir, [](Options& o, const std::string& v) { o.outputDir = v; }},
      {flag::workDir, [](Options& o, const std::string& v) { o.workDir = v; }},
      {flag::weights, [](Options& o, const std::string& v) { o.weights = v; }},
      {flag::outputName, [](Options& o, const std::string& v) { o.outputName = v; }},
  };
  return setters;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  // Set before the flags are read, so a weights flag overrides the environment.
  options.weights = environmentValue(weightsVariable).value_or("");
  if (arguments.empty()) throw EngineError(errorCode::usage, "");
  options.command = arguments[0];
  for (size_t i = 1; i < arguments.size();) {
    const std::string& argument = arguments[i];
    auto flag = flagSetters().find(argument);
    if (flag != flagSetters().end()) {
      if (i + 1 == arguments.size()) throw EngineError(errorCode::usage, argument);
      // The next argument is the value whatever it looks like, even another flag's name; a
      // repeated flag keeps its last value.
      flag->second(options, arguments[i + 1]);
      i += 2;
    } else if (options.command == commandWord::probe && options.input.empty()) {
      options.input = argument;
      i += 1;
    } else {
      throw EngineError(errorCode::usage, argument);
    }
  }
  return options;
}
