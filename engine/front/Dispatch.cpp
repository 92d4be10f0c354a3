/*
 * Takes the engine's arguments to the command they name. Probe runs without the checks of the
 * shared options; process and mix pass them first, so a bad value stops them before their work
 * begins. A bad value or an unknown command is thrown as an EngineError with the offending text.
 */
#include "engine/front/Dispatch.h"

#include <charconv>
#include <cmath>

#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/ErrorCodes.h"

namespace {

// Writing nothing is allowed for process alone; mix has to export something.
bool isAllowedExport(const Options& options) {
  return options.exportKind == exportWord::video || options.exportKind == exportWord::audio ||
         (options.exportKind == exportWord::none && options.command == commandWord::process);
}

bool isAllowedOutputName(const std::string& name) {
  return name == outputNameWord::stem || name == outputNameWord::file;
}

}  // namespace

void checkSharedOptions(const Options& options) {
  // Written so that NaN fails each range check.
  if (!(options.speed >= minimumSpeed && options.speed <= maximumSpeed)) {
    throw EngineError(errorCode::badSpeed, numberText(options.speed));
  }
  if (!(options.mix >= minimumMix && options.mix <= maximumMix)) throw EngineError(errorCode::badMix, numberText(options.mix));
  if (!isAllowedExport(options)) throw EngineError(errorCode::usage, options.exportKind);
  if (!isAllowedOutputName(options.outputName)) throw EngineError(errorCode::usage, options.outputName);
}

void runEngine(const std::vector<std::string>& arguments, const CommandSet& commands) {
  Options options = parseOptions(arguments);
  if (options.command == commandWord::probe) {
    commands.probe(options);
  } else if (options.command == commandWord::process || options.command == commandWord::mix) {
    checkSharedOptions(options);
    (options.command == commandWord::process ? commands.process : commands.mix)(options);
  } else {
    throw EngineError(errorCode::usage, options.command);
  }
}

// Gives the shortest text that reads back as the same value. Whole numbers gain a ".0", so 2
// becomes "2.0"; the letters searched for keep "1e+30" and "inf" as they are.
std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  bool integralLooking = text.find_first_of(".eni") == std::string::npos;
  return integralLooking ? text + ".0" : text;
}
