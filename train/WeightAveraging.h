#pragma once

#include <vector>

#include "core/network/ReUseNetwork.h"

// The element-wise mean of several weights files of one network: checkpoints
// of one run, or of runs that went apart from one checkpoint at a low
// learning rate, whose mean may score above each of them. Every file must
// hold the same names with the same shapes and element types; the mean is
// taken in double precision and stored in each tensor's own type. Slices that
// training held fixed are equal in every file and so stay as they were.
// Throws std::invalid_argument naming the first tensor that differs.
TensorMap averageWeights(const std::vector<TensorMap>& files);
