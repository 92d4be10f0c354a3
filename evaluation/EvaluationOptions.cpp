/*
 * Turns the command line into EvaluationOptions and refuses bad input with std::invalid_argument,
 * whose text names the flag at fault. A map sends each flag that takes a value to a lambda that
 * stores it, the counts and lengths after the number helpers have checked their form and range.
 * Rules that join several flags, such as the engine being needed unless --no-engine is given, are
 * tested after the last argument is read, so flags may come in any order.
 */
#include "evaluation/EvaluationOptions.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "evaluation/RealVoiceTable.h"
#include "platform/DecimalText.h"

namespace {

// At least one item per condition of a table that is not left out; lengths
// from a quarter second to a minute.
constexpr int minimumRealVoiceItems = tableConditions + 1, minimumSyntheticItems = tableConditions;
// The table of other generators runs over the same SNRs as the coloured one, so both share this
// least count, 3.
constexpr int minimumColouredItems = static_cast<int>(std::size(colouredNoiseSnrsDb));
constexpr double minimumSeconds = 0.25, maximumSeconds = 60;

std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The range test is a negated conjunction so that a NaN, which compares false with both bounds, is
// refused as well. The bounds themselves are allowed.
double number(const std::string& flag, const std::string& text, double low, double high) {
  const std::optional<double> value = parseDouble(text);
  if (!value || !(*value >= low && *value <= high)) {
    throw std::invalid_argument(flag + " takes a number from " + shortest(low) + " to " + shortest(high) +
                                ", not \"" + text + "\"");
  }
  return *value;
}

// The limit of a million keeps the value within int, so the casts are defined; they drop the
// fraction, so 2.5 becomes 2, differs and is refused.
int wholeNumber(const std::string& flag, const std::string& text, int low) {
  const double value = number(flag, text, low, 1'000'000);
  if (value != static_cast<int>(value)) throw std::invalid_argument(flag + " takes a whole number, not \"" + text + "\"");
  return static_cast<int>(value);
}

// A number of items: 0 (the table left out) or at least one per condition.
int itemCount(const std::string& flag, const std::string& text, int low) {
  // Only the exact text 0 leaves a table out; 0.0 goes on to the range test and fails there, since
  // the lowest count is above zero.
  if (text == "0") return 0;
  return wholeNumber(flag, text, low);
}

// An option given with an empty value counts as missing too.
void require(const std::string& value, const std::string& flag) {
  if (value.empty()) throw std::invalid_argument(flag + " is required");
}

}  // namespace

EvaluationOptions parseEvaluationOptions(const std::vector<std::string>& arguments, const std::string& ffmpeg) {
  EvaluationOptions options;
  options.ffmpeg = ffmpeg;
  using Setter = std::function<void(const std::string& flag, const std::string& value)>;
  // The lambdas write to this call's options by reference, so the map must not outlive the call. A
  // repeated flag overwrites its earlier value, save --weights, which appends.
  const std::map<std::string, Setter> setters{
      {"--corpus", [&](const std::string&, const std::string& v) { options.corpusDir = v; }},
      {"--work-dir", [&](const std::string&, const std::string& v) { options.workDir = v; }},
      {"--output", [&](const std::string&, const std::string& v) { options.outputPath = v; }},
      {"--engine", [&](const std::string&, const std::string& v) { options.engineExecutable = v; }},
      {"--weights", [&](const std::string&, const std::string& v) { options.weights.push_back(v); }},
      {"--ffmpeg", [&](const std::string&, const std::string& v) { options.ffmpeg = v; }},
      {"--python", [&](const std::string&, const std::string& v) { options.python = v; }},
      {"--items",
       [&](const std::string& f, const std::string& v) {
         options.realVoices.itemCount = itemCount(f, v, minimumRealVoiceItems);
       }},
      {"--coloured-items",
       [&](const std::string& f, const std::string& v) {
         options.colouredNoise.itemCount = itemCount(f, v, minimumColouredItems);
       }},
      {"--other-generator-items",
       [&](const std::string& f, const std::string& v) {
         options.otherGenerators.itemCount = itemCount(f, v, minimumColouredItems);
       }},
      {"--synthetic-items",
       [&](const std::string& f, const std::string& v) {
         options.syntheticVoices.itemCount = itemCount(f, v, minimumSyntheticItems);
       }},
      {"--jobs", [&](const std::string& f, const std::string& v) { options.jobs = wholeNumber(f, v, 1); }},
      {"--seconds",
       [&](const std::string& f, const std::string& v) {
         options.realVoices.itemSeconds = options.colouredNoise.itemSeconds = options.otherGenerators.itemSeconds =
             options.syntheticVoices.itemSeconds = number(f, v, minimumSeconds, maximumSeconds);
       }},
  };
  for (std::size_t i = 0; i < arguments.size();) {
    const std::string& flag = arguments[i];
    if (flag == "--no-engine") {
      options.withEngine = false;
      i += 1;
      continue;
    }
    const auto found = setters.find(flag);
    if (found == setters.end()) throw std::invalid_argument("unknown option \"" + flag + "\"");
    if (i + 1 >= arguments.size()) throw std::invalid_argument(flag + " needs a value");
    found->second(flag, arguments[i + 1]);
    i += 2;
  }
  require(options.corpusDir, "--corpus");
  require(options.workDir, "--work-dir");
  if (options.withEngine) {
    require(options.engineExecutable, "--engine");
    if (options.weights.empty()) throw std::invalid_argument("--weights is required");
  }
  // The default counts are above zero, so this fails only when each of the four was set to 0.
  if (options.realVoices.itemCount == 0 && options.colouredNoise.itemCount == 0 &&
      options.otherGenerators.itemCount == 0 && options.syntheticVoices.itemCount == 0)
    throw std::invalid_argument(
        "--items, --coloured-items, --other-generator-items and --synthetic-items leave no table to score");
  return options;
}
