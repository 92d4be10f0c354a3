#pragma once

#include <ATen/Tensor.h>

// The decoders' last up-sampling: a sub-pixel convolution along the time axis
// of a channels-last map, computed where the map lies.
//
// x [B, T, F, Ci], w [r·Cu, kH, kW, Ci], bias [r·Cu] give [B, (T + 3 − kW)·r,
// F − kH + 1, Cu]: what swapping time and frequency, padding time by one frame
// on each side, convolving (kH along frequency, kW along time), folding each
// position's r·Cu channels into r consecutive frames of Cu channels, and
// swapping back give. Channel j·Cu + c of frame t becomes channel c of frame
// t·r + j. Throws c10::Error when the weights do not fit the map.
at::Tensor subPixelAlongTime(const at::Tensor& x, const at::Tensor& w, const at::Tensor& bias, int64_t r);
