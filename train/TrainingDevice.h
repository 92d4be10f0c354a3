#pragma once

#include <string>

// Where a run trains, and which code computes the operations the engine has
// fused CPU kernels for (core/kernels/Kernels.h).
//
// On the CPU the trainer runs the engine's own kernels forward and their
// gradient sweeps backward (ScanFunction.h): what it trains is computed as the
// engine computes it. Those kernels read and write host memory only, so on any
// other device the same operations take their compositions of array
// operations (core/kernels/KernelCompositions.h), which autograd
// differentiates on whatever device the arrays are.
enum class FusedOps { kernels, compositions };

// "cpu" or "cuda". `asked` empty: the GPU when there is one, else the CPU.
// Throws std::invalid_argument naming why CUDA cannot be had: a build of the
// array library without it, or no GPU on the machine.
std::string trainingDevice(const std::string& asked);

// The kernels on the CPU, the compositions elsewhere.
FusedOps fusedOpsFor(const std::string& device);

// "kernels" or "compositions"; throws std::invalid_argument for anything else.
FusedOps parseFusedOps(const std::string& text);
