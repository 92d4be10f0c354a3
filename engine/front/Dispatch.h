#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/protocol/Options.h"

// The engine's three commands, bound by the entry point (the front end does
// not link the subsystems that implement them).
struct CommandSet {
  std::function<void(const Options&)> probe;
  std::function<void(const Options&)> process;
  std::function<void(const Options&)> mix;
};

// Parses the arguments (without the program's name) and runs the command
// they name. Raises EngineError "usage", "bad_speed" or "bad_mix" for a run
// that cannot start, and whatever the command raises.
void runEngine(const std::vector<std::string>& arguments, const CommandSet& commands);

// The checks made before "process" and "mix" start, in their fixed order:
// speed, then mix, then the export value.
void checkSharedOptions(const Options& options);

// A number as the "bad_speed" and "bad_mix" details show it: the shortest
// text that reads back to the same double, ".0" after integral values,
// "nan", "inf" and "-inf".
std::string numberText(double value);
