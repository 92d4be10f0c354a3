/*
 * Chooses a run's starting tensors and adapts trained ones to a larger network. A pass-through
 * start goes before --init, and without either the weights are generated. For --init the generated
 * set serves as the template of names and shapes. Growing kernels and growing blocks are separate
 * steps: initialWeights() does the first, while growBlocksFromTrained() changes a finished map in
 * place.
 */
#include "train/InitialWeights.h"

#include <ATen/ATen.h>

#include <stdexcept>

#include "core/network/Architecture.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "train/PassThroughStart.h"
#include "train/TrainingNetwork.h"

namespace {

// The encoder's lifting and strided convolutions have no padding, so output
// position p reads input rows p·stride + 0 … kH − 1: taps added after the old
// ones read new rows and, being zero, change nothing until trained.
bool growsAtItsOrigin(const std::string& name) {
  return name == "dense_encoder.dense_conv_1.0.weight" || name == "dense_encoder.dense_conv_2.0.weight";
}

std::string shapeText(const at::Tensor& t) {
  std::string text;
  for (const int64_t size : t.sizes()) text += (text.empty() ? "[" : ", ") + std::to_string(size);
  return text + "]";
}

// Channel counts must agree; only height and width may grow. A 3x3 kernel grown to 5x3 keeps its
// values in rows 0 to 2 and has zeros in rows 3 and 4.
at::Tensor grown(const std::string& name, const at::Tensor& trained, const at::Tensor& fresh) {
  const bool fits = growsAtItsOrigin(name) && trained.dim() == 4 && fresh.dim() == 4 &&
                    trained.size(0) == fresh.size(0) && trained.size(1) == fresh.size(1) &&
                    trained.size(2) <= fresh.size(2) && trained.size(3) <= fresh.size(3);
  if (!fits) {
    throw std::invalid_argument("--init: " + name + " is " + shapeText(trained) + ", the configuration needs " +
                                shapeText(fresh));
  }
  at::Tensor result = at::zeros_like(fresh);
  // Both slices are views, so copy_ writes into `result` itself, after conversion to the element
  // type of `fresh`.
  result.slice(2, 0, trained.size(2)).slice(3, 0, trained.size(3)).copy_(trained.to(fresh.scalar_type()));
  return result;
}

}  // namespace

// Takes `trained` by value and replaces entries in its own map. Names that `fresh` does not have
// stay in the result.
TensorMap grownWeights(TensorMap trained, const TensorMap& fresh) {
  for (const auto& [name, tensor] : fresh) {
    const auto found = trained.find(name);
    if (found == trained.end()) throw std::invalid_argument("--init: the file lacks " + name);
    // A tensor of equal shape keeps the element type it had in the file.
    if (!found->second.sizes().equals(tensor.sizes())) found->second = grown(name, found->second, tensor);
  }
  return trained;
}

namespace {

TensorMap startingWeights(const TrainOptions& options) {
  if (options.passThroughStart) return passThroughWeights(options.network, options.seed);
  TensorMap fresh = generateWeights(options.network, options.seed);
  if (options.init.empty()) return fresh;
  return grownWeights(readSafetensors(options.init), fresh);
}

}  // namespace

TensorMap initialWeights(const TrainOptions& options) {
  TensorMap w = startingWeights(options);
  // Comes last, so it applies to whichever start was chosen, a file from --init included.
  if (options.levelPath) carryMagnitudeLevel(w, options.network, options.activeBlocks);
  return w;
}

void growBlocksFromTrained(TensorMap& w, int trainedBlocks, int activeBlocks, double normShare) {
  // Zero would also make the modulo below undefined.
  if (trainedBlocks <= 0) throw std::invalid_argument("growing blocks needs at least one trained block");
  // With 3 trained and 8 active blocks, blocks 3 to 7 copy blocks 0, 1, 2, 0, 1. Sources always
  // lie below trainedBlocks, so no copy is made from a copy. Nothing happens when activeBlocks is
  // not larger.
  for (int n = trainedBlocks; n < activeBlocks; ++n) {
    const std::string source = part::blockName(n % trainedBlocks) + ".";
    // The closing dot ends the block's name; without it a name ending in 1 would also match one
    // ending in 10.
    const std::string target = part::blockName(n) + ".";
    for (auto& [name, tensor] : w) {
      if (name.compare(0, target.size(), target) != 0) continue;
      const at::Tensor& copied = w.at(source + name.substr(target.size()));
      // The product is a new tensor already. The others need clone(), or both blocks would share
      // storage and an in-place update of one would change the other.
      tensor = name.find(".norm.") != std::string::npos ? copied * normShare : copied.clone();
    }
  }
}
