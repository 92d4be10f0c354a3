#include "train/TrainingNetwork.h"

#include <ATen/ATen.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "core/network/Architecture.h"
#include "train/ScanFunction.h"

namespace {

// Frames and bins of zeros after the input, before the encoder.
constexpr int64_t kInputPadding = 2;
// The encoder's strided convolution shrinks time 4-fold and frequency 2-fold;
// the decoders grow frequency first, then time.
constexpr int64_t kTimeStride = 4, kFrequencyStride = 2;

const char* const kStages[] = {".time_mamba", ".freq_mamba"};
const char* const kDirections[] = {".forward_blocks", ".backward_blocks"};

// x · wᵀ over the last axis, as the engine computes it: a 1×1 convolution
// over the rows held channels-last, which the convolution library runs on
// the shared thread pool several times faster than the BLAS product.
at::Tensor timesTransposed(const at::Tensor& x, const at::Tensor& w) {
  std::vector<int64_t> shape = x.sizes().vec();
  shape.back() = w.size(0);
  const int64_t rows = x.numel() / x.size(-1);
  const at::Tensor image = x.contiguous().view({1, rows, 1, x.size(-1)}).permute({0, 3, 1, 2});
  const at::Tensor out = at::conv2d(image, w.view({w.size(0), w.size(1), 1, 1}));
  return out.permute({0, 2, 3, 1}).reshape(shape);
}

bool takesWeightDecay(const at::Tensor& t, const std::string& name) {
  return t.dim() >= 2 && name.find("A_log") == std::string::npos;
}

}  // namespace

std::string blockName(int n) { return "TSMamba." + std::to_string(n); }

bool inBlockAtOrAfter(const std::string& name, int n) {
  const std::string prefix = "TSMamba.";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::stoi(name.substr(prefix.size())) >= n;
}

TrainingNetwork::TrainingNetwork(TensorMap weights, int activeBlocks, at::ScalarType type)
    : w_(std::move(weights)), activeBlocks_(activeBlocks) {
  for (auto& [name, tensor] : w_) tensor = tensor.to(type).contiguous().detach();
  for (int n = activeBlocks; w_.count(blockName(n) + ".time_mamba.norm.weight"); ++n) {
    for (const char* stage : kStages) {
      w_.at(blockName(n) + stage + ".norm.weight").zero_();
      w_.at(blockName(n) + stage + ".norm.bias").zero_();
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
  for (const auto& [name, tensor] : w_) out[name] = tensor.detach().clone();
  return out;
}

std::pair<at::Tensor, at::Tensor> TrainingNetwork::forward(const at::Tensor& magnitude,
                                                           const at::Tensor& phase) const {
  const int64_t f = magnitude.size(1), t = magnitude.size(2);
  at::Tensor e = encoder(lift(magnitude, phase));
  // Between the blocks the map is [B, T2, F2, 64], channels last.
  e = e.permute({0, 2, 3, 1});
  for (int n = 0; n < activeBlocks_; ++n) e = tsBlock(e, blockName(n));
  e = e.permute({0, 3, 1, 2});
  const at::Tensor m = head(decoder(e, "mask_decoder"), "mask_decoder.final_conv");
  const at::Tensor q = decoder(e, "phase_decoder");
  const at::Tensor angle = at::atan2(head(q, "phase_decoder.phase_conv_i"), head(q, "phase_decoder.phase_conv_r"));
  // [B, T', F'] back to [B, F, T]: the padding and up-sampling add rows past the input's.
  auto crop = [f, t](const at::Tensor& map) { return map.transpose(1, 2).narrow(1, 0, f).narrow(2, 0, t); };
  return {crop(m), crop(angle)};
}

at::Tensor TrainingNetwork::lift(const at::Tensor& magnitude, const at::Tensor& phase) const {
  // [B, 2, T, F]: channel 0 the magnitude, channel 1 the phase.
  const at::Tensor x = at::stack({magnitude, phase}, 1).transpose(2, 3);
  return at::constant_pad_nd(x, {0, kInputPadding, 0, kInputPadding});
}

at::Tensor TrainingNetwork::normPReLU(const at::Tensor& x, const std::string& prefix) const {
  const at::Tensor normed = at::instance_norm(x, weight(prefix + ".1.weight"), weight(prefix + ".1.bias"), {}, {},
                                              /*use_input_stats=*/true, 0.0, kNetworkNormEpsilon, false);
  return at::prelu(normed, weight(prefix + ".2.weight"));
}

at::Tensor TrainingNetwork::encoder(const at::Tensor& x) const {
  at::Tensor y = normPReLU(at::conv2d(x, weight("dense_encoder.dense_conv_1.0.weight")), "dense_encoder.dense_conv_1");
  y = denseBlock(y, "dense_encoder.dense_block");
  y = at::conv2d(y, weight("dense_encoder.dense_conv_2.0.weight"), {}, {kTimeStride, kFrequencyStride});
  return normPReLU(y, "dense_encoder.dense_conv_2");
}

at::Tensor TrainingNetwork::denseBlock(const at::Tensor& x, const std::string& prefix) const {
  at::Tensor skip = x, y;
  for (int i = 0; i < kDenseDepth; ++i) {
    const std::string name = prefix + ".dense_block." + std::to_string(i);
    const int64_t dilation = int64_t{1} << i;
    y = at::conv2d(skip, weight(name + ".0.weight"), {}, {1, 1}, {dilation, 1}, {dilation, 1});
    y = normPReLU(y, name);
    skip = at::cat({y, skip}, 1);
  }
  return y;
}

at::Tensor TrainingNetwork::upConv(const at::Tensor& x, const std::string& prefix, int64_t factor) const {
  const at::Tensor padded = at::constant_pad_nd(x, {1, 1});
  const at::Tensor y = at::conv2d(padded, weight(prefix + ".0.conv.weight"), weight(prefix + ".0.conv.bias"));
  // Channel j·Cu + c of position w becomes channel c of position w·r + j.
  const int64_t b = y.size(0), cu = y.size(1) / factor, h = y.size(2), w = y.size(3);
  const at::Tensor folded = y.view({b, factor, cu, h, w}).permute({0, 2, 3, 4, 1}).reshape({b, cu, h, w * factor});
  return normPReLU(folded, prefix);
}

at::Tensor TrainingNetwork::decoder(const at::Tensor& x, const std::string& prefix) const {
  at::Tensor y = denseBlock(x, prefix + ".dense_block");
  y = upConv(y, prefix + ".up_conv1", kFrequencyStride);
  y = upConv(y.transpose(2, 3), prefix + ".up_conv2", kTimeStride);
  return y.transpose(2, 3);
}

at::Tensor TrainingNetwork::head(const at::Tensor& x, const std::string& name) const {
  return at::conv2d(x, weight(name + ".weight"), weight(name + ".bias")).select(1, 0);
}

at::Tensor TrainingNetwork::tsBlock(const at::Tensor& x, const std::string& name) const {
  const int64_t b = x.size(0), t2 = x.size(1), f2 = x.size(2), c = x.size(3);
  at::Tensor s = x.transpose(1, 2).reshape({b * f2, t2, c});
  s = mambaStage(s, name + ".time_mamba");
  s = s.view({b, f2, t2, c}).transpose(1, 2).reshape({b * t2, f2, c});
  s = mambaStage(s, name + ".freq_mamba");
  return s.view({b, t2, f2, c});
}

at::Tensor TrainingNetwork::mambaStage(const at::Tensor& s, const std::string& prefix) const {
  const at::Tensor f = mambaLayer(s, prefix + kDirections[0], false);
  const at::Tensor g = mambaLayer(s, prefix + kDirections[1], true);
  const at::Tensor p = timesTransposed(at::cat({f, g}, -1), weight(prefix + ".output_proj.weight"));
  return composed::biasLayerNormResidual(p, weight(prefix + ".output_proj.bias"), weight(prefix + ".norm.weight"),
                                         weight(prefix + ".norm.bias"), s);
}

at::Tensor TrainingNetwork::mambaLayer(const at::Tensor& x, const std::string& prefix, bool reverse) const {
  const at::Tensor& taps = weight(prefix + ".conv1d.weight");
  const at::Tensor xz = timesTransposed(x, weight(prefix + ".in_proj.weight"));
  const at::Tensor u =
      composed::convSiLU(xz, taps.view({taps.size(0), taps.size(2)}), weight(prefix + ".conv1d.bias"), reverse);
  const at::Tensor xdbl = timesTransposed(u, weight(prefix + ".x_proj.weight"));
  const at::Tensor y =
      differentiableScan(u, xz, xdbl, weight(prefix + ".dt_proj.weight"), weight(prefix + ".dt_proj.bias"),
                         weight(prefix + ".A_log"), weight(prefix + ".D"), reverse);
  return x + timesTransposed(y, weight(prefix + ".out_proj.weight"));
}
