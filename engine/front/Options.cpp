/*
 * Reads the command line into Options: the first argument is the command, and the rest are flags
 * looked up in a table of setters, each taking the argument after it as its value. Neither the
 * command's name nor the values are judged here. A number that cannot be read becomes NaN, which
 * checkSharedOptions refuses later.
 */
#include "engine/front/Options.h"

#include <locale.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

#include "engine/front/EngineError.h"
#include "engine/platform/Environment.h"

namespace {

double numberOrNaN(const std::string& text) {
  return parseDouble(text).value_or(std::numeric_limits<double>::quiet_NaN());
}

using FlagSetter = std::function<void(Options&, const std::string&)>;

const std::map<std::string, FlagSetter>& flagSetters() {
  // Each setter overwrites its field, so a repeated flag keeps its last value.
  static const std::map<std::string, FlagSetter> setters{
      {"--input", [](Options& o, const std::string& v) { o.input = v; }},
      {"--speed", [](Options& o, const std::string& v) { o.speed = numberOrNaN(v); }},
      {"--export", [](Options& o, const std::string& v) { o.exportKind = v; }},
      {"--mix", [](Options& o, const std::string& v) { o.mix = numberOrNaN(v); }},
      {"--output-dir", [](Options& o, const std::string& v) { o.outputDir = v; }},
      {"--work-dir", [](Options& o, const std::string& v) { o.workDir = v; }},
      {"--weights", [](Options& o, const std::string& v) { o.weights = v; }},
      {"--output-name", [](Options& o, const std::string& v) { o.outputName = v; }},
  };
  return setters;
}

bool isWhitespaceByte(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The "C" locale, made once: numbers on the command line use "." whatever
// the user's locale says.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  // Set before the flags are read, so that --weights overrides the environment.
  options.weights = environmentValue("QUIETLARK_WEIGHTS").value_or("");
  if (arguments.empty()) throw EngineError("usage", "");
  options.command = arguments[0];
  for (size_t i = 1; i < arguments.size();) {
    const std::string& argument = arguments[i];
    auto flag = flagSetters().find(argument);
    if (flag != flagSetters().end()) {
      // A flag in last place has no value to take. Otherwise the next argument is taken whatever
      // it looks like.
      if (i + 1 == arguments.size()) throw EngineError("usage", argument);
      flag->second(options, arguments[i + 1]);
      i += 2;
    } else if (options.command == "probe" && options.input.empty()) {
      // Only the first bare name fits here: once input is filled, "probe a b" raises "usage" with
      // detail "b".
      options.input = argument;
      i += 1;
    } else {
      throw EngineError("usage", argument);
    }
  }
  return options;
}

std::optional<double> parseDouble(const std::string& text) {
  // strtod_l skips leading white space and would accept " 2". Empty text must be refused here too,
  // because it would pass the end check below and read as 0.
  if (text.empty() || isWhitespaceByte(text[0])) return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, cLocale());
  // The whole text must be consumed: "1.5x" leaves end at the x and gives no value.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}
