#pragma once

#include <ATen/Tensor.h>

#include <functional>
#include <vector>

// body(input), computed without keeping the arrays it makes on the way for
// the backward pass: the backward pass computes body(input) again, this time
// recording it, and takes the gradients of `input` and of `weights` (every
// tensor body reads that training changes) from that. A time-frequency
// block keeps about 0.8 GB of arrays for a batch of four 1-s crops; computed
// again, only its input is kept, for one more forward pass of the block.
//
// body must compute the same function when called again (no randomness), and
// what it refers to must outlive the backward pass. With grad mode off, body
// is simply called.
at::Tensor recomputedInBackward(const at::Tensor& input, const std::vector<at::Tensor>& weights,
                                std::function<at::Tensor(const at::Tensor&)> body);
