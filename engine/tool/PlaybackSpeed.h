#pragma once

#include <cmath>

// The one test of "the speed is not 1" that every stage shares: the speed
// stage, the dry work file, the output name's tag, and whether the export
// copies the picture or re-times it.
inline bool speedDiffersFromOne(double speed) { return std::fabs(speed - 1.0) >= 1e-6; }
