#pragma once

#include <ATen/Tensor.h>

#include <map>
#include <string>

// Raw tensors by name, as a weights file holds them.
using TensorMap = std::map<std::string, at::Tensor>;
