#pragma once

#include <vector>

#include "corpus/Random.h"

// A room as a training item hears it: how long its sound lasts, how far the
// talker stands from the microphone, and how much of what arrives is the room.
struct RoomShape {
  double rt60Seconds = 0.5;       // time for the diffuse sound to decay by 60 dB (below 2 kHz)
  double highRt60Share = 0.6;     // the decay time above 2 kHz, as a share of rt60Seconds (air, soft surfaces)
  double directToReverbDb = 5;    // energy of the direct sound over that of everything after it
  double distanceMetres = 1.5;    // the direct path's length: its delay, and the first reflections' spacing
};

struct RoomRanges {
  double rt60MinSeconds = 0.1, rt60MaxSeconds = 1.0;
  double directToReverbMinDb = -3, directToReverbMaxDb = 15;
  double distanceMinMetres = 0.3, distanceMaxMetres = 4;
};

// RT60 and distance log-uniform, the direct-to-reverberant ratio uniform.
RoomShape drawRoomShape(const RoomRanges& ranges, Random& random);

// An impulse response at 48 kHz: silence for the direct path's travel time,
// the direct sound (gain 1, the response's largest tap), a few discrete early
// reflections off the nearest surfaces, then a diffuse tail of decaying noise
// that thickens from them. Everything after the direct sound is scaled to the
// shape's direct-to-reverberant ratio. The response lasts until the slower
// decay is 60 dB down.
std::vector<float> simulateRoom(const RoomShape& shape, Random& random);
