#pragma once

// The engine binary run as the host runs it, for the end-to-end suites.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/network/NetworkTestSupport.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "support/TestSupport.h"

namespace enginetest {

using nlohmann::json;
using testsupport::CommandResult;
using testsupport::TempDir;

// A network with the engine's 30 blocks but a handful of channels: the whole
// pipeline runs in seconds and still computes every layer.
inline const std::string& tinyWeights() {
  static const TempDir directory;
  static const std::string path = [] {
    const std::string file = directory.file("tiny.safetensors");
    writeSafetensors(file, generateWeights(nettest::smallConfig(/*blocks=*/30), /*seed=*/7));
    return file;
  }();
  return path;
}

struct EngineRun {
  CommandResult result;
  std::vector<json> events;
};

inline EngineRun runEngine(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {testsupport::enginePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  EngineRun run;
  // Two threads: the network is tiny and the test suites run side by side.
  run.result = testsupport::runCommand(argv, {{"OMP_NUM_THREADS", "2"}},
                                       {"QUIETLARK_WEIGHTS", "QUIETLARK_FFMPEG"});
  run.events = testsupport::parseEvents(run.result.out);
  return run;
}

// The events reduced to what identifies their place in the sequence:
// "info", "stage:extract", "progress:clean:0/2", "progress:export", "done".
inline std::vector<std::string> outline(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const json& event : events) {
    std::string name = event.at("event").get<std::string>();
    if (event.contains("stage")) name += ":" + event.at("stage").get<std::string>();
    if (event.contains("done") && event.at("done").is_number()) {
      name += ":" + std::to_string(event.at("done").get<int>()) + "/" +
              std::to_string(event.at("total").get<int>());
    }
    // Export progress may come any number of times; keep one of a run.
    if (name == "progress:export" && !names.empty() && names.back() == name) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace enginetest
