#pragma once

#include <string>

// The engine's work files for one input, by the names it gives them.

// The dry track the network was given: the extracted sound, or after a speed
// change the re-timed one.
std::string dryTrack(const std::string& workDirectory, double speed);
// The network's result, at the dry track's timing.
std::string enhancedTrack(const std::string& workDirectory);

// An empty folder in the work directory for the blend to listen to, so that
// the engine names it without a collision number each time. Raises
// std::filesystem::filesystem_error when it cannot be made.
std::string freshListeningFolder(const std::string& workDirectory);

// Removes the engine's work files of a clean that failed or was stopped, and
// the blends made from the one before it: nothing of it can be remixed, and
// an hour of input leaves over a gigabyte. Failures to remove are ignored;
// the next clean of the file writes over what is left.
void removeEngineWork(const std::string& workDirectory);
