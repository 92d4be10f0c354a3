#pragma once

// FFTW's planner keeps global state, shared by every library in the process
// that plans with it: the trainer's network plans its frame DFTs on the main
// thread while the loader threads draw mixtures, whose rooms and measures plan
// too. A lock of our own would guard our own plans only, so FFTW is told to
// take its own planner lock around every plan made and destroyed, whoever
// makes it. Call before planning; the first call does it, later calls do
// nothing.
void makeFftwPlannerThreadSafe();
