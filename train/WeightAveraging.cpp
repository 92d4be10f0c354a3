/*
 * Averages weight maps tensor by tensor, after checking every map against the first, so a mismatch
 * throws before anything is summed.
 */
#include "train/WeightAveraging.h"

#include <ATen/ATen.h>

#include <stdexcept>
#include <string>

namespace {

// The index counts from 0 but messages count files from 1. Equal sizes, together with every name
// of the first map being found, prove that the names are the same, so extra tensors need no search
// of their own.
void requireSameLayout(const TensorMap& first, const TensorMap& other, std::size_t index) {
  const std::string file = "file " + std::to_string(index + 1);
  if (other.size() != first.size()) {
    throw std::invalid_argument(file + " holds " + std::to_string(other.size()) + " tensors, the first " +
                                std::to_string(first.size()));
  }
  for (const auto& [name, tensor] : first) {
    const auto found = other.find(name);
    if (found == other.end()) throw std::invalid_argument(file + " has no tensor " + name);
    if (found->second.sizes() != tensor.sizes() || found->second.scalar_type() != tensor.scalar_type()) {
      throw std::invalid_argument(file + " holds " + name + " in another shape or element type");
    }
  }
}

}  // namespace

TensorMap averageWeights(const std::vector<TensorMap>& files) {
  if (files.empty()) throw std::invalid_argument("no weights to average");
  for (std::size_t i = 1; i < files.size(); ++i) requireSameLayout(files.front(), files[i], i);
  TensorMap mean;
  for (const auto& [name, first] : files.front()) {
    at::Tensor sum = first.to(at::kDouble);
    for (std::size_t i = 1; i < files.size(); ++i) sum += files[i].at(name).to(at::kDouble);
    // The conversion back to the stored type comes after the division, so the sum itself is never
    // rounded to that type.
    mean.emplace(name, (sum / double(files.size())).to(first.scalar_type()).contiguous());
  }
  return mean;
}
