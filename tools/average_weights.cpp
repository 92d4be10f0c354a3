// Writes the element-wise mean of weights files of one network:
//   quietlark_average_weights --output PATH WEIGHTS WEIGHTS [WEIGHTS ...]
// for averaging checkpoints of a run, or runs that went apart from one.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/network/Safetensors.h"
#include "train/WeightAveraging.h"

namespace {

// What the command line asks for. parse() hands it back only with a non-empty output and at least
// two inputs.
struct Request {
  std::string output;
  std::vector<std::string> inputs;
};

// Options and paths may come in any order. A repeated --output overwrites the earlier one, so the
// last counts.
Request parse(int argc, char** argv) {
  Request request;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--output") {
      if (i + 1 >= argc) throw std::invalid_argument("--output needs a value");
      // The increment consumes the value, so the loop does not go on to take it as an input file.
      request.output = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      throw std::invalid_argument("unknown option \"" + arg + "\"");
    } else {
      request.inputs.push_back(arg);
    }
  }
  if (request.output.empty()) throw std::invalid_argument("--output PATH is required");
  if (request.inputs.size() < 2) throw std::invalid_argument("give at least two weights files to average");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Request request = parse(argc, argv);
    std::vector<TensorMap> files;
    // Every file is in memory before averaging begins, and the output is written only after
    // averaging has returned, so a failed read leaves an existing output file as it was.
    for (const std::string& input : request.inputs) files.push_back(readSafetensors(input));
    writeSafetensors(request.output, averageWeights(files));
    return EXIT_SUCCESS;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "quietlark_average_weights: %s\n", error.what());
    // This handler has to come before the one for std::exception, its base class, or exit status 2
    // would never be used.
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quietlark_average_weights: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
