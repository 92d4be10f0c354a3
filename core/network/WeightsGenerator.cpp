/*
 * Builds a complete set of random weights for a network configuration. One seeded generator serves
 * the tensors in the order networkTensors lists them, and each tensor's role picks its
 * distribution.
 */
#include "core/network/WeightsGenerator.h"

#include <ATen/ATen.h>
#include <ATen/CPUGeneratorImpl.h>

#include <cmath>

namespace {

class Filler {
 public:
  // Owns its generator, so the library's global random state is neither read nor advanced.
  explicit Filler(uint64_t seed) : generator_(at::make_generator<at::CPUGeneratorImpl>(seed)) {}

  at::Tensor normal(at::IntArrayRef shape, double mean, double spread) {
    return at::randn(shape, generator_, at::kFloat) * spread + mean;
  }
  at::Tensor uniform(at::IntArrayRef shape) { return at::rand(shape, generator_, at::kFloat); }

  // Scaled by 1/√fan-in so that activations keep their size through a layer;
  // state-space layers initialised as they usually are: A = 1 … 16 per
  // channel, step sizes spread log-uniformly over [0.001, 0.1], a skip gain of one.
  at::Tensor fill(const NetworkTensor& entry) {
    const std::vector<int64_t>& shape = entry.shape;
    switch (entry.role) {
      case TensorRole::convolution:
        // Fan-in is the product of the axes after the first: [64, 64, 3, 3] gives 576, a spread of
        // 1/24.
        return normal(shape, 0.0, 1.0 / std::sqrt(double(shape[1] * shape[2] * shape[3])));
      case TensorRole::matrix:
        return normal(shape, 0.0, entry.gain / std::sqrt(double(shape[1])));
      case TensorRole::bias:
        return normal(shape, 0.0, 0.1);
      case TensorRole::scale:
        return normal(shape, 1.0, 0.1);
      case TensorRole::preluSlope:
        return normal(shape, 0.25, 0.05);
      case TensorRole::depthwise:
        return normal(shape, 0.0, 1.0 / std::sqrt(double(shape[2])));
      case TensorRole::stepBias: {
        // Uniform in the logarithm: a draw of 0.5 gives the geometric mean, 0.01.
        const at::Tensor step = at::exp(uniform(shape) * (std::log(0.1) - std::log(0.001)) + std::log(0.001));
        // Equals log(exp(step) − 1), but expm1 keeps the digits a small step would lose; 0.01
        // gives about −4.6.
        return step + at::log(-at::expm1(-step));  // softplus⁻¹(step)
      }
      case TensorRole::stateDecay:
        // One row log 1 … log N, repeated for each channel.
        return at::log(at::arange(1, shape[1] + 1, at::kFloat)).repeat({shape[0], 1});
      case TensorRole::skipGain:
        return at::ones(shape);
    }
    return {};
  }

 private:
  at::Generator generator_;
};

}  // namespace

TensorMap generateWeights(const NetworkConfig& config, uint64_t seed) {
  Filler filler(seed);
  TensorMap tensors;
  // Draws are made in float32 and converted afterwards, so a seed gives the same values, up to
  // rounding, in different floating-point types. Reordering the list changes the random values.
  for (const NetworkTensor& entry : networkTensors(config)) tensors[entry.name] = filler.fill(entry).to(config.dtype);
  return tensors;
}
