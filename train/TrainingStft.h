#pragma once

#include <ATen/Tensor.h>

// The engine's front end (core/frontend/STFT.h) as differentiable batch operations:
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
// and overlap-add do it: decompressed magnitudes below zero count as zero, and
// frames with more than half their bins at zero or below are silent.
at::Tensor synthesise(const at::Tensor& magnitude, const at::Tensor& phase, int64_t length);

// 1 for each frame [B, 1, T] of a magnitude estimate [B, F, T] that the engine
// keeps, 0 for one it silences (more than half its bins at zero or below).
// A constant: it carries no gradient.
at::Tensor audibleFrames(const at::Tensor& magnitude);
