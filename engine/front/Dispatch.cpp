/*
 * Turns an argument list into one command run: the arguments are parsed, process and mix have
 * their shared options checked, and the matching function of the command set is called. Refusals
 * are thrown as EngineError before the command starts.
 */
#include "engine/front/Dispatch.h"

#include <charconv>
#include <cmath>

#include "engine/protocol/EngineError.h"

namespace {

constexpr double minimumSpeed = 0.1;
constexpr double maximumSpeed = 100.0;

// "none" is accepted for process only; mix has to name video or audio.
bool isAllowedExport(const Options& options) {
  return options.exportKind == "video" || options.exportKind == "audio" ||
         (options.exportKind == "none" && options.command == "process");
}

}  // namespace

void checkSharedOptions(const Options& options) {
  // Written so that NaN fails each range check.
  if (!(options.speed >= minimumSpeed && options.speed <= maximumSpeed)) {
    throw EngineError("bad_speed", numberText(options.speed));
  }
  if (!(options.mix >= 0.0 && options.mix <= 1.0)) throw EngineError("bad_mix", numberText(options.mix));
  if (!isAllowedExport(options)) throw EngineError("usage", options.exportKind);
  if (options.outputName != "stem" && options.outputName != "file") throw EngineError("usage", options.outputName);
}

void runEngine(const std::vector<std::string>& arguments, const CommandSet& commands) {
  Options options = parseOptions(arguments);
  if (options.command == "probe") {
    commands.probe(options);
  } else if (options.command == "process" || options.command == "mix") {
    checkSharedOptions(options);
    (options.command == "process" ? commands.process : commands.mix)(options);
  } else {
    throw EngineError("usage", options.command);
  }
}

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // The letters e, n and i mark exponents, "nan" and "inf", which must not gain a ".0": 2 becomes
  // "2.0", while 0.5 and 1e+30 stay as they are.
  bool integralLooking = text.find_first_of(".eni") == std::string::npos;
  return integralLooking ? text + ".0" : text;
}
