#pragma once

#include "core/ReUseNetwork.h"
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

// Blocks trainedBlocks … activeBlocks − 1 of a resumed run take the inner
// weights of the trained blocks in turn (block n those of n mod trainedBlocks),
// their stage norms left at zero. The network computes the same, and the new
// stages' scales see gradients of features that already mean something: grown
// from the generated weights, a stage's scale and its inner weights each wait
// on the other, and stayed near zero for hundreds of steps.
void growBlocksFromTrained(TensorMap& w, int trainedBlocks, int activeBlocks);
