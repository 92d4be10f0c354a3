#pragma once

#include <cstddef>
#include <vector>

// Speech heard in a room, and what the network should make of it.
struct ReverberantSpeech {
  std::vector<float> speech;  // the input: the speech convolved with the whole response
  std::vector<float> target;  // the direct sound and the early reflections only
};

// The reflections that arrive within this long after the direct sound are
// heard as part of the voice (they colour it but do not smear it), so the
// target keeps them and the network learns to take away only the tail.
inline constexpr double earlyReflectionsSeconds = 0.05;

// The index of a room impulse response's direct sound: its largest magnitude.
std::size_t directPathIndex(const std::vector<float>& impulse);

// Convolves `speech` with a room impulse response. Both outputs have the
// input's length and are advanced by the direct path's delay, so the direct
// sound lies where the dry speech was. The target uses the response up to
// `earlySeconds` past its direct path, faded out over its last 5 ms.
// Throws std::invalid_argument for an empty or silent response.
ReverberantSpeech reverberate(const std::vector<float>& speech, const std::vector<float>& impulse,
                              double earlySeconds = earlyReflectionsSeconds);

// The linear convolution of `signal` with `kernel`, samples [offset, offset +
// count) of it (zeros outside the full result), computed through the FFT.
std::vector<float> convolve(const std::vector<float>& signal, const std::vector<float>& kernel, std::size_t offset,
                            std::size_t count);
