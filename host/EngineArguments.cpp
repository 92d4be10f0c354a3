/*
 * Turns the host's options and one file's paths into the engine's argument list. Both commands
 * share one builder, which puts the command word first, then flags each followed by its value. The
 * speed is a separate parameter because process takes it from the options, while mix gets it from
 * its caller.
 */
#include "host/EngineArguments.h"

#include <charconv>

namespace {

// Shortest text that reads back to the same double, with a "." whatever the
// locale: the engine parses it in the "C" locale.
std::string numberText(double value) {
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room. to_chars writes no terminating NUL, hence the string is built from the end pointer.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::vector<std::string> common(const std::string& command, const HostOptions& options, const std::string& file,
                                const std::string& workDirectory, double speed) {
  std::vector<std::string> arguments{command,   "--input", file, "--work-dir", workDirectory,
                                     "--speed", numberText(speed), "--mix", numberText(options.mix),
                                     "--export", options.exportKind};
  if (options.outputDir) {
    arguments.push_back("--output-dir");
    arguments.push_back(*options.outputDir);
  }
  return arguments;
}

}  // namespace

std::vector<std::string> processArguments(const HostOptions& options, const std::string& file,
                                          const std::string& workDirectory, const std::string& weights) {
  std::vector<std::string> arguments = common("process", options, file, workDirectory, options.speed);
  arguments.push_back("--weights");
  arguments.push_back(weights);
  return arguments;
}

std::vector<std::string> mixArguments(const HostOptions& options, const std::string& file,
                                      const std::string& workDirectory, double speed) {
  return common("mix", options, file, workDirectory, speed);
}
