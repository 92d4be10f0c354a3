/*
 * Builds the weight map a run trains from. A start is chosen (pass-through, generated, or read
 * from a file and fitted to the configuration's shapes), and the magnitude level step is then
 * applied to it if the options ask for it. Separately, growBlocksFromTrained() fills further
 * blocks of an existing map from the trained ones. Both ways of growing replace map entries by
 * name and use a network structure only to learn which tensor plays which role.
 */
#include "train/InitialWeights.h"

#include <ATen/ATen.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/network/Architecture.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "train/PassThroughStart.h"
#include "train/TrainingNetwork.h"

namespace {

// The encoder's lifting and strided convolutions have no padding, so output
// position p reads input rows p·stride + 0 … kH − 1: taps added after the old
// ones read new rows and, being zero, change nothing until trained.
bool growsAtItsOrigin(const at::Tensor& fresh, const NetworkWeights& freshNetwork) {
  // Compares tensor identity, not values: `fresh` must be the very tensor that `freshNetwork` was
  // bound to.
  return fresh.is_same(freshNetwork.encoder.lifting.conv) || fresh.is_same(freshNetwork.encoder.strided.conv);
}

std::string shapeText(const at::Tensor& t) {
  std::string text;
  for (const int64_t size : t.sizes()) text += (text.empty() ? "[" : ", ") + std::to_string(size);
  return text + "]";
}

at::Tensor grown(const std::string& name, const at::Tensor& trained, const at::Tensor& fresh,
                 const NetworkWeights& freshNetwork) {
  const bool fits = growsAtItsOrigin(fresh, freshNetwork) && trained.dim() == 4 && fresh.dim() == 4 &&
                    trained.size(0) == fresh.size(0) && trained.size(1) == fresh.size(1) &&
                    trained.size(2) <= fresh.size(2) && trained.size(3) <= fresh.size(3);
  if (!fits) {
    throw std::invalid_argument("--init: " + name + " is " + shapeText(trained) + ", the configuration needs " +
                                shapeText(fresh));
  }
  at::Tensor result = at::zeros_like(fresh);
  // A 3×3 kernel grown to 5×5 keeps its taps in rows and columns 0 to 2; the other taps stay zero.
  result.slice(2, 0, trained.size(2)).slice(3, 0, trained.size(3)).copy_(trained.to(fresh.scalar_type()));
  return result;
}

}  // namespace

TensorMap grownWeights(TensorMap trained, const TensorMap& fresh) {
  const NetworkWeights freshNetwork = bindNetworkWeights(configOfWeights(fresh, "the fresh weights"), fresh);
  // The loop runs over the fresh names, so a tensor that only the trained file has passes through
  // unchanged.
  for (const auto& [name, tensor] : fresh) {
    const auto found = trained.find(name);
    if (found == trained.end()) throw std::invalid_argument("--init: the file lacks " + name);
    if (!found->second.sizes().equals(tensor.sizes())) found->second = grown(name, found->second, tensor, freshNetwork);
  }
  return trained;
}

namespace {

TensorMap startingWeights(const TrainOptions& options) {
  // Takes precedence over --init, whose file is then not read.
  if (options.passThroughStart) return passThroughWeights(options.network, options.seed);
  // Generated even with --init, since these tensors give the shapes the file is fitted to.
  TensorMap fresh = generateWeights(options.network, options.seed);
  if (options.init.empty()) return fresh;
  return grownWeights(readSafetensors(options.init), fresh);
}

}  // namespace

TensorMap initialWeights(const TrainOptions& options) {
  TensorMap w = startingWeights(options);
  if (options.levelPath) carryMagnitudeLevel(w, options.network, options.activeBlocks);
  return w;
}

namespace {

// The table's tensors of each block, in the table's order: the i-th of one
// block is the i-th of every other.
std::vector<std::vector<TableEntry>> entriesByBlock(NetworkWeights& scratch, const NetworkConfig& config) {
  std::vector<std::vector<TableEntry>> blocks(size_t(std::max(config.blockCount, 0)));
  for (TableEntry& entry : networkTable(scratch, config)) {
    // Entries with a negative index belong to no block and are left out.
    if (entry.block >= 0) blocks[size_t(entry.block)].push_back(std::move(entry));
  }
  return blocks;
}

// Matches by address: `entry` must come from a table built over the same NetworkWeights that holds
// `block`.
bool isStageNorm(const TableEntry& entry, const BlockWeights& block) {
  for (const StageWeights* stage : {&block.time, &block.frequency}) {
    if (entry.field == &stage->normScale || entry.field == &stage->normShift) return true;
  }
  return false;
}

}  // namespace

void growBlocksFromTrained(TensorMap& w, int trainedBlocks, int activeBlocks, double normShare) {
  if (trainedBlocks <= 0) throw std::invalid_argument("growing blocks needs at least one trained block");
  const NetworkConfig config = configOfWeights(w, "the trained weights");
  NetworkWeights scratch;
  const std::vector<std::vector<TableEntry>> blocks = entriesByBlock(scratch, config);
  for (int n = trainedBlocks; n < activeBlocks; ++n) {
    const std::vector<TableEntry>& target = blocks.at(size_t(n));
    // With 2 trained blocks and 5 active, blocks 2, 3 and 4 copy 0, 1 and 0. The source index
    // stays below trainedBlocks, so no source is overwritten by this loop.
    const std::vector<TableEntry>& source = blocks.at(size_t(n % trainedBlocks));
    for (size_t i = 0; i < target.size(); ++i) {
      const at::Tensor& copied = w.at(source[i].tensor.name);
      // The clone gives the new block storage of its own; if it were shared, an in-place update of
      // one block would change the other. The product is a new tensor already.
      w.at(target[i].tensor.name) =
          isStageNorm(target[i], scratch.blocks[size_t(n)]) ? copied * normShare : copied.clone();
    }
  }
}
