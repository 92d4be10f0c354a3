#include "evaluation/Systems.h"

#include <filesystem>

namespace {

using ItemRun = std::function<double(const std::string& input, const std::string& output)>;

System oneRunPerItem(const std::string& name, ItemRun runItem) {
  return {name, [runItem](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                          const ItemsDone& itemsDone) {
            std::vector<double> seconds;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
              seconds.push_back(runItem(inputs[i], outputs[i]));
              itemsDone(i + 1);
            }
            return seconds;
          }};
}

}  // namespace

System afftdnSystem(const std::string& name, const std::string& ffmpeg, const std::string& options) {
  return oneRunPerItem(name, [ffmpeg, options](const std::string& input, const std::string& output) {
    return runAfftdn(ffmpeg, options, input, output);
  });
}

System rnnoiseSystem(const RnnoiseSetup& setup, const std::string& listPath) {
  return {"RNNoise", [setup, listPath](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                       const ItemsDone& itemsDone) {
            std::vector<double> seconds = runRnnoise(setup, inputs, outputs, listPath);
            itemsDone(inputs.size());
            return seconds;
          }};
}

System engineSystem(const std::string& name, const EngineSetup& engine, const std::string& workRoot) {
  return oneRunPerItem(name, [engine, workRoot](const std::string& input, const std::string& output) {
    const auto workDir = std::filesystem::path(workRoot) / std::filesystem::path(output).stem();
    return runEngineOn(engine, input, workDir.string(), output);
  });
}
