/*
 * Puts a weight map on one device and type, binds it to the fields the network's structure reads,
 * and sorts its tensors into trained and frozen ones. The map and the fields share storage, so an
 * in-place write through either reaches the next forward pass, while replacing a tensor in the map
 * would part the two.
 */
#include "train/TrainingNetwork.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/network/Architecture.h"
#include "core/network/NetworkStructure.h"
#include "train/TrainingOps.h"

namespace {

// Matrices and convolution kernels take weight decay; the state decays do not.
bool takesWeightDecay(const at::Tensor& t, TensorRole role) { return t.dim() >= 2 && role != TensorRole::stateDecay; }

}  // namespace

TrainingNetwork::TrainingNetwork(TensorMap weights, int activeBlocks, at::ScalarType type, const at::Device& device,
                                 std::optional<FusedOps> fused)
    : w_(std::move(weights)), activeBlocks_(activeBlocks), fused_(fused.value_or(fusedOpsFor(device.str()))) {
  if (fused_ == FusedOps::kernels && !device.is_cpu()) {
    throw std::invalid_argument("the engine's kernels compute in host memory only, not on " + device.str());
  }
  // Converted before the binding, since a conversion may make new tensors; detached so each is a
  // leaf that can collect a gradient. Where type, device and layout already match, nothing is
  // copied and the caller's storage is used.
  for (auto& [name, tensor] : w_) tensor = tensor.to(device, type).contiguous().detach();
  const NetworkConfig config = configOfWeights(w_, "the trainer's weights");
  tensors_ = bindNetworkWeights(config, w_);
  // A negative count is taken as 0, so every block is zeroed.
  for (size_t n = size_t(std::max(activeBlocks, 0)); n < tensors_.blocks.size(); ++n) {
    for (StageWeights* stage : {&tensors_.blocks[n].time, &tensors_.blocks[n].frequency}) {
      stage->normScale.zero_();
      stage->normShift.zero_();
    }
  }
  std::map<std::string, TableEntry> entries;
  for (TableEntry& entry : networkTable(tensors_, config)) {
    // Keyed by the block's address, so the blocks must never be reallocated once this map is
    // filled.
    if (entry.block >= 0 && entry.block < activeBlocks)
      blockTensors_[&tensors_.blocks.at(size_t(entry.block))].push_back(*entry.field);
    entries.emplace(entry.tensor.name, std::move(entry));
  }
  std::vector<std::string> rest;
  for (auto& [name, tensor] : w_) {
    const TableEntry& entry = entries.at(name);
    // With two active blocks, blocks 0 and 1 and the entries with a negative block go on to
    // training.
    if (entry.block >= activeBlocks) continue;
    tensor.requires_grad_(true);
    (takesWeightDecay(tensor, entry.tensor.role) ? trained_ : rest).push_back(name);
  }
  // Taken before the rest is appended: with 3 decayed names and 2 others it is 3, the index of the
  // first undecayed one.
  decayed_ = trained_.size();
  trained_.insert(trained_.end(), rest.begin(), rest.end());
}

std::vector<at::Tensor> TrainingNetwork::trainedTensors() const {
  std::vector<at::Tensor> tensors;
  for (const std::string& name : trained_) tensors.push_back(w_.at(name));
  return tensors;
}

std::vector<std::string> TrainingNetwork::trainedNames() const { return trained_; }
size_t TrainingNetwork::decayedCount() const { return decayed_; }

void TrainingNetwork::keepMagnitudeAboveFloor() {
  // Autograd refuses in-place writes to leaves that require gradients unless recording is off.
  at::NoGradGuard noGrad;
  tensors_.maskDecoder.timeUp.norm.slopes.zero_();
  tensors_.magnitudeHead.conv.clamp_min_(0);
  tensors_.magnitudeHead.bias.clamp_min_(kMagnitudeFloor);
}

void TrainingNetwork::hold(const std::vector<HeldSlice>& slices) {
  at::NoGradGuard noGrad;
  for (const HeldSlice& s : slices) {
    const at::Tensor& weight = w_.at(s.name);
    // Indexing gives a view, so without the clone the saved value would change with the weight.
    held_.push_back({weight, s.index, weight[s.index].clone()});
  }
}

void TrainingNetwork::dropHeldGradients() {
  at::NoGradGuard noGrad;
  for (Held& h : held_) {
    // No gradient exists before a backward pass has reached the weight.
    if (h.weight.grad().defined()) h.weight.mutable_grad()[h.index].zero_();
  }
}

void TrainingNetwork::restoreHeld() {
  at::NoGradGuard noGrad;
  for (Held& h : held_) h.weight[h.index].copy_(h.value);
}

TensorMap TrainingNetwork::weights() const {
  TensorMap out;
  // The last argument forces a copy even when the tensor is already in host memory.
  for (const auto& [name, tensor] : w_) out[name] = tensor.detach().to(at::kCPU, tensor.scalar_type(), false, true);
  return out;
}

std::pair<at::Tensor, at::Tensor> TrainingNetwork::forward(const at::Tensor& magnitude,
                                                           const at::Tensor& phase) const {
  // With recomputation on, the backward pass reads the block weights again, so this network must
  // outlive it and its weights stay unchanged until then.
  TrainingOps ops(vectorWidth_, fused_, recomputeBlocks_ ? &blockTensors_ : nullptr);
  const Estimates estimates = structure::forward(ops, tensors_, magnitude, phase, activeBlocks_);
  return {estimates.magnitude, estimates.phase};
}
