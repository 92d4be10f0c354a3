// quietlark: the engine for people at a terminal. It runs quietlark_engine
// once per file, as a desktop host would, and shows what its events say.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/protocol/EngineCommandLine.h"
#include "platform/Environment.h"
#include "platform/StandardStreams.h"
#include "host/terminal/Batch.h"
#include "host/terminal/CommandLine.h"
#include "host/terminal/Commands.h"
#include "host/terminal/HelpText.h"
#include "host/client/Locations.h"
#include "host/client/ModelCheck.h"
#include "host/client/WorkCache.h"
#include "host/terminal/OutputFolder.h"
#include "host/terminal/Views.h"
#include "host/client/platform/InterruptSignals.h"
#include "platform/ProgramPath.h"
#include "host/terminal/platform/Terminal.h"
#include "version/BuildVersion.h"

namespace {

constexpr int usageStatus = 2;

// QUIETLARK_CACHE_LIMIT, or the default when it is unset or empty.
std::uint64_t cacheLimit(const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return defaultCacheLimit;
  const std::optional<std::uint64_t> bytes = parseByteSize(*setting);
  if (!bytes) {
    throw SetupError("QUIETLARK_CACHE_LIMIT is \"" + *setting +
                     "\", not a size: give one such as 2G, 500M or 0 (which keeps only the latest file's work)");
  }
  return *bytes;
}

HostSetup findSetup(const HostOptions& options) {
  const std::string programDirectory = std::filesystem::path(programPath()).parent_path().string();
  HostSetup setup;
  if (options.command != HostCommand::cache) setup.engine = engineBeside(programDirectory);
  setup.cacheDirectory = cacheDirectory(environmentValue("XDG_CACHE_HOME"), environmentValue("HOME"));
  setup.cacheLimit = cacheLimit(environmentValue("QUIETLARK_CACHE_LIMIT"));
  // What would fail every file is found before the first.
  if (options.outputDir) requireOutputFolder(*options.outputDir);
  if (options.command == HostCommand::clean) {
    setup.weights = chooseWeights(options.weights, environmentValue(weightsVariable),
                                  shippedModelPlaces(programDirectory));
    requireReadableModel(setup.weights);
  }
  return setup;
}

std::unique_ptr<JobView> viewFor(const HostOptions& options) {
  if (options.json) return jsonView();
  // A terminal that cannot move its cursor (TERM=dumb, an editor's shell)
  // gets the plain lines too.
  const bool drawsInPlace = standardOutputIsTerminal() && environmentValue("TERM").value_or("") != "dumb";
  return drawsInPlace ? terminalView() : plainView();
}

int run(const std::vector<std::string>& arguments) {
  if (arguments == std::vector<std::string>{"--version"}) {
    writeStandardOutput(versionLine("quietlark"));
    return 0;
  }
  const HostOptions options = parseCommandLine(arguments);
  if (options.command == HostCommand::help) {
    writeStandardOutput(helpText());
    return 0;
  }
  // Before the first engine starts, so that no Ctrl-C can end us while it runs.
  catchSignals();
  const HostSetup setup = findSetup(options);
  if (options.command == HostCommand::cache) return runCache(options, setup);
  const std::unique_ptr<JobView> view = viewFor(options);
  const BatchOutcome outcome =
      options.command == HostCommand::clean ? runClean(options, setup, *view) : runRemix(options, setup, *view);
  view->batchEnded(outcome);
  return exitStatusOf(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return run(arguments);
  } catch (const UsageError& error) {
    writeStandardError(std::string("quietlark: ") + error.what() + "\nTry 'quietlark --help' for more.\n");
    return usageStatus;
  } catch (const SetupError& error) {
    writeStandardError(std::string("quietlark: ") + error.what() + "\n");
    return usageStatus;
  } catch (const std::exception& error) {
    writeStandardError(std::string("quietlark: ") + error.what() + "\n");
    return 1;
  }
}
