#pragma once

#include "core/network/ReUseNetwork.h"
#include "train/TrainOptions.h"

// The weights a new run starts from: generated for the options' configuration,
// or taken from --init. A file trained with a smaller encoder kernel than the
// configuration asks for is grown to it, so a run can widen a trained network's
// view instead of starting over.
TensorMap initialWeights(const TrainOptions& options);

// `trained` fitted to the shapes of `fresh` (same names): equal shapes are kept,
// an unpadded encoder kernel smaller than its fresh shape is placed at the
// kernel's first row and column with zeros around it. The network then computes
// the same wherever the encoder's map keeps its size; where the larger kernel
// leaves it a row or column shorter, the instance norms' statistics miss that
// row and the estimates move a little. Throws std::invalid_argument
// naming the tensor for any other difference.
TensorMap grownWeights(TensorMap trained, const TensorMap& fresh);

// Blocks trainedBlocks … activeBlocks − 1 of a resumed run take the weights of
// the trained blocks in turn (block n those of n mod trainedBlocks), their
// stage norms' scales and shifts multiplied by `normShare`. At 0 the network
// computes the same as before; but a stage's output scale moves by about the
// learning rate per step, and trained ones sit near 0.05, so silent new
// stages stayed near 0.001 for hundreds of steps. A share above 0 starts them
// where trained stages are, at the cost of a first change to the estimates.
void growBlocksFromTrained(TensorMap& w, int trainedBlocks, int activeBlocks, double normShare);
