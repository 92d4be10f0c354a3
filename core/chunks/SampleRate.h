#pragma once

// The one sample rate of the whole system: the extracted track and the work
// files, the network's STFT, the result, and the training corpus. Everything
// is resampled to it once, by ffmpeg, on the way in.
inline constexpr int kSampleRate = 48000;
