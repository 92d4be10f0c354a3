#pragma once

#include <ATen/Tensor.h>

#include "core/Evaluate.h"
#include "core/kernels/Kernels.h"
#include "core/network/NetworkPass.h"
#include "core/network/NetworkStructure.h"
#include "core/network/ReUseNetwork.h"

// The forward pass with a chosen kernel set and dense-block layout, skipping
// the identity stages or not. ReUseNetwork::forwardPass runs it with the fused
// kernels in the processor's fastest layout, skipping them; the tests and
// benchmarks also run it with the compositions, in both layouts and with every
// stage computed, to hold them together on a whole network. Each operation of
// the pass (see InferenceOps.h) is one call of `evaluate`, in the order the
// structure reads (NetworkStructure.h).
Estimates runForwardPass(const ReUseNetwork& network, const at::Tensor& magnitude, const at::Tensor& phase,
                         int blockCount, const Evaluate& evaluate, const KernelSet& kernels, DenseLayout denseLayout,
                         IdentityStages identityStages = IdentityStages::skipped);
