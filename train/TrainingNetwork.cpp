#include "train/TrainingNetwork.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/network/Architecture.h"
#include "core/network/NetworkStructure.h"
#include "train/TrainingOps.h"

namespace {

const char* const kStages[] = {part::kTimeStage, part::kFrequencyStage};

bool takesWeightDecay(const at::Tensor& t, const std::string& name) {
  return t.dim() >= 2 && name.find("A_log") == std::string::npos;
}

}  // namespace

bool inBlockAtOrAfter(const std::string& name, int n) {
  const std::string prefix = "TSMamba.";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::stoi(name.substr(prefix.size())) >= n;
}

TrainingNetwork::TrainingNetwork(TensorMap weights, int activeBlocks, at::ScalarType type, const at::Device& device,
                                 std::optional<FusedOps> fused)
    : w_(std::move(weights)), activeBlocks_(activeBlocks), fused_(fused.value_or(fusedOpsFor(device.str()))) {
  if (fused_ == FusedOps::kernels && !device.is_cpu()) {
    throw std::invalid_argument("the engine's kernels compute in host memory only, not on " + device.str());
  }
  for (auto& [name, tensor] : w_) tensor = tensor.to(device, type).contiguous().detach();
  for (int n = activeBlocks; w_.count(part::blockName(n) + part::kTimeStage + ".norm.weight"); ++n) {
    for (const char* stage : kStages) {
      w_.at(part::blockName(n) + stage + ".norm.weight").zero_();
      w_.at(part::blockName(n) + stage + ".norm.bias").zero_();
    }
  }
  std::vector<std::string> rest;
  for (auto& [name, tensor] : w_) {
    if (inBlockAtOrAfter(name, activeBlocks)) continue;
    tensor.requires_grad_(true);
    (takesWeightDecay(tensor, name) ? trained_ : rest).push_back(name);
  }
  decayed_ = trained_.size();
  trained_.insert(trained_.end(), rest.begin(), rest.end());
}

const at::Tensor& TrainingNetwork::weight(const std::string& name) const {
  const auto found = w_.find(name);
  if (found == w_.end()) throw std::invalid_argument("missing weight " + name);
  return found->second;
}

std::vector<at::Tensor> TrainingNetwork::trainedTensors() const {
  std::vector<at::Tensor> tensors;
  for (const std::string& name : trained_) tensors.push_back(w_.at(name));
  return tensors;
}

std::vector<std::string> TrainingNetwork::trainedNames() const { return trained_; }
size_t TrainingNetwork::decayedCount() const { return decayed_; }

void TrainingNetwork::keepMagnitudeAboveFloor() {
  at::NoGradGuard noGrad;
  w_.at("mask_decoder.up_conv2.2.weight").zero_();
  w_.at("mask_decoder.final_conv.weight").clamp_min_(0);
  w_.at("mask_decoder.final_conv.bias").clamp_min_(kMagnitudeFloor);
}

void TrainingNetwork::hold(const std::vector<HeldSlice>& slices) {
  at::NoGradGuard noGrad;
  for (const HeldSlice& s : slices) {
    const at::Tensor& weight = w_.at(s.name);
    held_.push_back({weight, s.index, weight[s.index].clone()});
  }
}

void TrainingNetwork::dropHeldGradients() {
  at::NoGradGuard noGrad;
  for (Held& h : held_) {
    if (h.weight.grad().defined()) h.weight.mutable_grad()[h.index].zero_();
  }
}

void TrainingNetwork::restoreHeld() {
  at::NoGradGuard noGrad;
  for (Held& h : held_) h.weight[h.index].copy_(h.value);
}

TensorMap TrainingNetwork::weights() const {
  TensorMap out;
  for (const auto& [name, tensor] : w_) out[name] = tensor.detach().to(at::kCPU, tensor.scalar_type(), false, true);
  return out;
}

std::pair<at::Tensor, at::Tensor> TrainingNetwork::forward(const at::Tensor& magnitude,
                                                           const at::Tensor& phase) const {
  TrainingOps ops(w_, fused_);
  const Estimates estimates = structure::forward(ops, magnitude, phase, activeBlocks_);
  return {estimates.magnitude, estimates.phase};
}
