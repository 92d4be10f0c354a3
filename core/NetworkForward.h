#pragma once

#include <ATen/Tensor.h>

#include "core/Evaluate.h"
#include "core/Kernels.h"
#include "core/ReUseNetwork.h"

// The forward pass with a chosen kernel set. ReUseNetwork::forwardPass runs it
// with the fused kernels; the tests and benchmarks also run it with the
// compositions, to hold the two together on a whole network.
PendingEstimates runForwardPass(const ReUseNetwork& network, const at::Tensor& magnitude,
                                const at::Tensor& phase, int blockCount, const Evaluate& evaluate,
                                const KernelSet& kernels);
