#include "host/client/EngineArguments.h"

#include <charconv>
#include <filesystem>

#include "host/client/Locations.h"

namespace fs = std::filesystem;

namespace {

// Shortest text that reads back to the same double, with a "." whatever the
// locale: the engine parses it in the "C" locale.
std::string numberText(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::vector<std::string> common(const std::string& command, const HostOptions& options, const std::string& file,
                                const std::string& workDirectory, double speed, bool wholeName) {
  std::vector<std::string> arguments{command,   "--input", file, "--work-dir", workDirectory,
                                     "--speed", numberText(speed), "--mix", numberText(options.mix),
                                     "--export", options.exportKind};
  if (options.outputDir) {
    arguments.push_back("--output-dir");
    arguments.push_back(*options.outputDir);
  }
  if (wholeName) {
    arguments.push_back("--output-name");
    arguments.push_back("file");
  }
  return arguments;
}

// Where the file's result goes, as one text for one folder.
std::string resultFolder(const HostOptions& options, const std::string& file) {
  if (options.outputDir) return fullPath(*options.outputDir);
  return fullPath(fs::absolute(file).parent_path().string());
}

}  // namespace

std::vector<std::string> processArguments(const HostOptions& options, const std::string& file,
                                          const std::string& workDirectory, const std::string& weights,
                                          bool wholeName) {
  std::vector<std::string> arguments = common("process", options, file, workDirectory, options.speed, wholeName);
  arguments.push_back("--weights");
  arguments.push_back(weights);
  return arguments;
}

std::vector<std::string> mixArguments(const HostOptions& options, const std::string& file,
                                      const std::string& workDirectory, double speed, bool wholeName) {
  return common("mix", options, file, workDirectory, speed, wholeName);
}

bool sharesStem(const HostOptions& options, const std::string& file) {
  const fs::path name = fs::path(file).filename();
  const std::string folder = resultFolder(options, file);
  for (const std::string& other : options.files) {
    const fs::path otherName = fs::path(other).filename();
    if (otherName != name && otherName.stem() == name.stem() && resultFolder(options, other) == folder) return true;
  }
  return false;
}
