#pragma once

#include <ATen/Tensor.h>

#include <functional>
#include <memory>
#include <string>

#include "core/Evaluate.h"
#include "core/kernels/Kernels.h"
#include "core/network/ReUseNetwork.h"

// A tensor computed on first use, as a lazy array library computes an array:
// the work between two checkpoints of the forward pass runs inside the later
// checkpoint's evaluation, so every failure of it surfaces through `evaluate`.
// Copies share one result; the work, and what it holds on to, is dropped once
// it has run.
class Deferred {
 public:
  using Work = std::function<at::Tensor()>;

  explicit Deferred(Work work);
  static Deferred ready(at::Tensor value);

  // Runs the work the first time, then hands out its result.
  const at::Tensor& get() const;

 private:
  struct State {
    Work work;
    at::Tensor value;
  };
  std::shared_ptr<State> state_;
};

// How the dense blocks hold their feature maps in memory: channels last, as
// the rest of the network, or planar ([B, C, T, F]). Both give the same values;
// which one convolves faster depends on the processor.
enum class DenseLayout { channelsLast, planar };

// The array library's dilated 3×3 convolutions, measured on the encoder's
// 253×963 maps with 8 threads: with 256-bit vectors only, on planar maps 2 to 5
// times faster than on channels-last ones; with 512-bit vectors, on
// channels-last maps 2 to 4 times faster than on planar ones. Held to 256-bit
// vectors (see VectorWidth.h), the process takes the planar layout.
DenseLayout fastestDenseLayout();

// Whether a pass skips the time-frequency stages its weights make identities
// (see ReUseNetwork::isIdentityStage). The engine skips them; the tests and
// the forward benchmark also compute them, to hold both to one output and to
// measure what skipping saves.
enum class IdentityStages { skipped, computed };

// What the layers of one forward pass share: the weights, the kernels, the
// dense blocks' layout, and the caller's evaluation closure.
class PassContext {
 public:
  PassContext(const ReUseNetwork& network, const KernelSet& kernels, DenseLayout denseLayout,
              const Evaluate& evaluate, IdentityStages identityStages = IdentityStages::skipped)
      : network_(network),
        kernels_(kernels),
        denseLayout_(denseLayout),
        evaluate_(evaluate),
        identityStages_(identityStages) {}

  const at::Tensor& weight(const std::string& name) const { return network_.weight(name); }
  // A weight made from others once per network (see ReUseNetwork::derived).
  Deferred derivedWeight(const std::string& name, std::function<at::Tensor()> make) const {
    return Deferred(network_.derived(name, std::move(make)));
  }
  const KernelSet& kernels() const { return kernels_; }
  DenseLayout denseLayout() const { return denseLayout_; }
  bool skipsStage(const std::string& prefix) const {
    return identityStages_ == IdentityStages::skipped && network_.isIdentityStage(prefix);
  }

  // Computes `value` inside one call of the evaluation closure; whatever that
  // throws ends the pass.
  const Deferred& checkpoint(const Deferred& value) const;

 private:
  const ReUseNetwork& network_;
  const KernelSet& kernels_;
  DenseLayout denseLayout_;
  const Evaluate& evaluate_;
  IdentityStages identityStages_;
};
