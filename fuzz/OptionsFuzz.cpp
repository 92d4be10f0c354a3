// A command line of any arguments (the input cut at NUL bytes), parsed and
// checked as the entry point does: a command runs only with valid values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/front/Dispatch.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/Options.h"
#include "fuzz/FuzzCheck.h"
#include "platform/DecimalText.h"

namespace {

// Each NUL starts a new argument, so n of them give n + 1: "a", NUL, "b" gives two, and a trailing
// NUL leaves an empty last one. Only empty input gives no arguments at all.
std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  if (size == 0) return arguments;
  arguments.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  return arguments;
}

// Empty text and a leading space are singled out because strtod-like readers skip blanks before a
// number.
void checkNumbers(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (std::optional<double> value = parseDouble(argument)) {
      fuzzCheck(!argument.empty() && argument.front() != ' ', "a number read from text that is none");
    }
  }
}

// Written as ranges that must hold, so a NaN fails too, as it compares false with both bounds.
void checkValidated(const Options& options) {
  fuzzCheck(options.speed >= 0.1 && options.speed <= 100.0, "a command ran with a speed out of range");
  fuzzCheck(options.mix >= 0.0 && options.mix <= 1.0, "a command ran with a mix out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = argumentsOf(data, size);
  checkNumbers(arguments);
  const auto noProbe = [](const Options&) {};
  try {
    // The handlers only check the options, so no command does real work. An exception of another
    // type escapes and libFuzzer reports it as a crash.
    runEngine(arguments, {noProbe, checkValidated, checkValidated});
  } catch (const EngineError& error) {
    fuzzCheck(error.code == "usage" || error.code == "bad_speed" || error.code == "bad_mix",
              "a command-line fault of another code");
  }
  return 0;
}
