#include "core/network/ReUseNetwork.h"

#include <ATen/ATen.h>

#include <sstream>

#include "core/chunks/CoreError.h"
#include "core/network/Architecture.h"
#include "core/network/Safetensors.h"

namespace {

// The text after the last dot of the file name (not of a directory), empty
// when the name has none.
std::string extensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The extension is checked before the file is touched, so a wrong path never
// reaches the reader.
TensorMap readWeightsFile(const std::string& path) {
  const std::string extension = extensionOf(path);
  if (extension != "safetensors") throw CoreError(CoreError::Kind::unknownExtension, extension);
  TensorMap weights = readSafetensors(path);
  checkWeights(weights, path);
  return weights;
}

// The state-space parameters stay in the precision the file stores them in:
// the scan's exponentials and step sizes are sensitive to rounding.
bool keepsStoredType(TensorRole role) {
  return role == TensorRole::stateDecay || role == TensorRole::skipGain || role == TensorRole::stepBias;
}

std::string shapeText(const at::Tensor& tensor) {
  std::ostringstream text;
  text << tensor.sizes();
  return text.str();
}

// Depthwise kernels [channels, 1, kernel] become [channels, kernel]; 2-D
// convolution kernels [out, in, height, width] become channels-last
// [out, height, width, in], the layout of the network's feature maps.
at::Tensor inNetworkLayout(const std::string& name, const at::Tensor& raw) {
  switch (raw.dim()) {
    case 3:
      if (raw.size(1) != 1) {
        throw CoreError(CoreError::Kind::caught, "weight " + name + " has shape " + shapeText(raw) +
                                                     "; a 3-dimensional weight needs a middle axis of 1");
      }
      return raw.reshape({raw.size(0), raw.size(2)});
    case 4:
      return raw.permute({0, 2, 3, 1});
    default:
      return raw;
  }
}

// Contiguous copies made here, once, so the forward pass only reads ready arrays.
at::Tensor prepared(const NetworkTensor& entry, const at::Tensor& raw, at::ScalarType dtype) {
  at::Tensor tensor = inNetworkLayout(entry.name, raw);
  if (!keepsStoredType(entry.role)) tensor = tensor.to(dtype);
  return tensor.contiguous();
}

bool holdsOnlyZeros(const at::Tensor& t) { return !t.ne(0).any().item<bool>(); }

// A network trained with fewer blocks than it has holds its other blocks so.
// A NaN is not a zero.
void markIdentityStages(NetworkWeights& w) {
  for (BlockWeights& block : w.blocks) {
    for (StageWeights* stage : {&block.time, &block.frequency}) {
      stage->identity = holdsOnlyZeros(stage->normScale) && holdsOnlyZeros(stage->normShift);
    }
  }
}

}  // namespace

ReUseNetwork::ReUseNetwork(const std::string& weightsPath, at::ScalarType dtype)
    : ReUseNetwork(readWeightsFile(weightsPath), dtype) {}

// A weights file of another network cannot run: a tensor missing is an error
// here, at load, that travels to the entry point like any other, so the host
// hears of it and the work files already written stay.
ReUseNetwork::ReUseNetwork(const TensorMap& raw, at::ScalarType dtype) : dtype_(dtype) {
  const NetworkConfig config = configOfWeights(raw, "the network's weights");
  tensors_ = bindNetworkWeights(config, raw);
  defaultEvaluate()([&] {
    for (const TableEntry& entry : networkTable(tensors_, config)) {
      *entry.field = prepared(entry.tensor, *entry.field, dtype);
      w_.emplace(entry.tensor.name, *entry.field);
    }
    markIdentityStages(tensors_);
  });
}

std::function<at::Tensor()> ReUseNetwork::derived(const std::string& key, std::function<at::Tensor()> make) const {
  return [kept = derived_, key, make = std::move(make)] {
    const std::lock_guard<std::mutex> hold(kept->lock);
    const auto found = kept->tensors.find(key);
    if (found != kept->tensors.end()) return found->second;
    return kept->tensors.emplace(key, make()).first->second;
  };
}
