#pragma once

#include <ATen/Tensor.h>

// The engine's front end (core/STFT.h) as differentiable batch operations:
// the same periodic Hann window, frame, hop and mirrored edges, so the
// network sees in training what it sees in the engine.

struct CompressedSpectrum {
  at::Tensor magnitude;  // [B, F, T], ln(1 + |X|)
  at::Tensor phase;      // [B, F, T], arg X
};

// waves: [B, L] with L > half a frame. Complex [B, 961, L / 240 + 1].
at::Tensor analyse(const at::Tensor& waves);

CompressedSpectrum compress(const at::Tensor& spectrum);

// The network's estimates back to `length` samples, as the engine's expansion
// and overlap-add do it (decompressed magnitudes below zero count as zero).
at::Tensor synthesise(const at::Tensor& magnitude, const at::Tensor& phase, int64_t length);
