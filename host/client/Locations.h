#pragma once

#include <optional>
#include <string>
#include <vector>

// Where quietlark finds what it works with. Each takes what it looks at as
// arguments (the program's directory, environment values), so the rules can
// be tried without moving the program.

// The engine: quietlark_engine in the same directory as quietlark, both in the
// build tree and where they are installed. SetupError when it is not there.
std::string engineBeside(const std::string& programDirectory);

// The shipped model, in the order looked at: the source tree's
// models/default.safetensors (quietlark in build/), then an installed
// share/quietlark/models/default.safetensors (quietlark in bin/).
std::vector<std::string> shippedModelPlaces(const std::string& programDirectory);

// The weights a clean uses: --weights, else a non-empty QUIETLARK_WEIGHTS,
// else the first shipped model that exists. SetupError when the chosen file
// does not exist or there is none to choose.
std::string chooseWeights(const std::optional<std::string>& flag, const std::optional<std::string>& environment,
                          const std::vector<std::string>& shippedPlaces);

// The user's cache directory: XDG_CACHE_HOME when it is an absolute path,
// else $HOME/.cache. SetupError when neither is usable.
std::string cacheDirectory(const std::optional<std::string>& xdgCacheHome, const std::optional<std::string>& home);

// The path of a file with the relative part, "..", and links resolved: one
// text for one file, whatever path the person typed.
std::string fullPath(const std::string& path);

// The work directory kept for one input: one per file, whatever path names it,
// so that a later remix finds what its clean left.
std::string workDirectoryFor(const std::string& input, const std::string& cacheDirectory);
