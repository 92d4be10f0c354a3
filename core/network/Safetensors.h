#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "core/network/ReUseNetwork.h"

// The safetensors file format: an 8-byte little-endian header length, a JSON
// header mapping each tensor name to {dtype, shape, data_offsets}, then the data.
// The file is untrusted: every length, offset, shape and element type is
// checked against the file before any byte is read.

// Reads every tensor of the file (the "__metadata__" entry is ignored).
// Throws CoreError(caught, message naming the file and the fault).
TensorMap readSafetensors(const std::string& path);

// The same from a stream that holds the `size` bytes of a file; `name` stands
// for the file in the messages.
TensorMap readSafetensors(std::istream& file, std::uint64_t size, const std::string& name);

// Writes the tensors (contiguous copies, little-endian) with a valid header.
void writeSafetensors(const std::string& path, const TensorMap& tensors);
