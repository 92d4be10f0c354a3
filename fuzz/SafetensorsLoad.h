#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "core/chunks/CoreError.h"
#include "core/network/Architecture.h"
#include "core/network/ReUseNetwork.h"
#include "core/network/Safetensors.h"
#include "fuzz/FuzzCheck.h"

// Loads a weights file from its bytes as the engine does, its check against
// the network and the preparation of every tensor included (preparation first,
// so that files the check refuses still exercise it). The only failures allowed
// are the core's "caught" and, from the check, "missingWeight".
inline void loadWeightsFile(const std::string& file) {
  std::istringstream stream(file);
  try {
    const TensorMap tensors = readSafetensors(stream, file.size(), "fuzz.safetensors");
    for (const auto& [name, tensor] : tensors) {
      fuzzCheck(static_cast<std::uint64_t>(tensor.nbytes()) <= file.size(), "a tensor larger than the file");
    }
    const ReUseNetwork network(tensors, at::kFloat);
    fuzzCheck(network.weights().size() == tensors.size(), "a tensor lost in preparation");
    checkWeights(tensors, "fuzz.safetensors");
  } catch (const CoreError& error) {
    fuzzCheck(error.kind() == CoreError::Kind::caught || error.kind() == CoreError::Kind::missingWeight,
              "a load failure of another kind than caught or missingWeight");
  }
}
