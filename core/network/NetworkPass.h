#pragma once

// How a forward pass is computed, where the choice is the caller's.

#include "core/kernels/VectorWidth.h"

// How the dense blocks hold their feature maps in memory: channels last, as
// the rest of the network, or planar ([B, C, T, F]). Both give the same values;
// which one convolves faster depends on the processor.
enum class DenseLayout { channelsLast, planar };

// libtorch's dilated 3×3 convolutions (oneDNN underneath), measured on the
// encoder's 253×963 maps with 8 threads: with 256-bit vectors only, on planar
// maps 2 to 5 times faster than on channels-last ones; with 512-bit vectors, on
// channels-last maps 2 to 4 times faster than on planar ones. For the process
// held to 256-bit vectors (see VectorWidth.h), the planar layout.
DenseLayout fastestDenseLayout(VectorWidth width);

// Whether a pass skips the time-frequency stages its weights make identities
// (see ReUseNetwork::isIdentityStage). The engine skips them; the tests and
// the forward benchmark also compute them, to hold both to one output and to
// measure what skipping saves.
enum class IdentityStages { skipped, computed };
