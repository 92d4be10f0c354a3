/*
 * Works out the paths a run needs: the engine, the model, the cache and one work directory for
 * each input. Where a required thing is missing, the functions throw SetupError with words meant
 * for the person. The work directory depends on fullPath, which brings different spellings of a
 * path to one text before it is hashed and shortened into a folder name.
 */
#include "host/client/Locations.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "host/client/HostOptions.h"

namespace fs = std::filesystem;

namespace {

const char* const engineName = "quietlark_engine";
const char* const modelFile = "default.safetensors";
// Long enough to tell a file by its name in a listing of the cache.
constexpr size_t readableNameLength = 40;

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// 64-bit FNV-1a: stable across runs and machines, enough to keep apart the
// few hundred files a person cleans.
uint64_t pathHash(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : text) {
    // FNV-1a mixes the byte in before multiplying; the other order, or other constants, would give
    // other folder names and lose touch with work already kept.
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The file's name with only characters that are safe in any file system.
std::string readableName(const std::string& path) {
  std::string name;
  for (char c : fs::path(path).filename().string()) {
    // The test is made byte by byte, so a two-byte UTF-8 letter becomes two underscores. Different
    // names can thus come out alike; the hash in workDirectoryFor keeps them apart.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
    if (name.size() == readableNameLength) break;
  }
  return name;
}

}  // namespace

std::string engineBeside(const std::string& programDirectory) {
  const std::string engine = (fs::path(programDirectory) / engineName).string();
  if (access(engine.c_str(), X_OK) != 0) {
    throw SetupError("cannot find the engine: " + engine +
                     " is missing or not executable (it is built and installed beside quietlark)");
  }
  return engine;
}

std::vector<std::string> shippedModelPlaces(const std::string& programDirectory) {
  // From /opt/q/bin this gives /opt/q. The directory must come without a trailing slash, as
  // parent_path would then take off just the slash.
  const fs::path up = fs::path(programDirectory).parent_path();
  return {(up / "models" / modelFile).string(), (up / "share" / "quietlark" / "models" / modelFile).string()};
}

std::string chooseWeights(const std::optional<std::string>& flag, const std::optional<std::string>& environment,
                          const std::vector<std::string>& shippedPlaces) {
  auto mustExist = [](const std::string& path, const std::string& source) {
    if (!exists(path)) throw SetupError("the model file " + path + " (" + source + ") does not exist");
    return path;
  };
  // A model named by the person must exist: a wrong name ends in an error, not in a quiet change
  // to another model. An empty QUIETLARK_WEIGHTS counts as unset, but an empty flag is still a
  // choice and fails.
  if (flag) return mustExist(*flag, "from --weights");
  if (environment && !environment->empty()) return mustExist(*environment, "from QUIETLARK_WEIGHTS");
  for (const std::string& place : shippedPlaces) {
    if (exists(place)) return place;
  }
  throw SetupError(
      "no model to clean with: none ships with this build yet.\n"
      "Give one with --weights MODEL.safetensors, or name it in QUIETLARK_WEIGHTS.");
}

std::string cacheDirectory(const std::optional<std::string>& xdgCacheHome, const std::optional<std::string>& home) {
  // The base directory rules: a relative XDG_CACHE_HOME is to be ignored.
  if (xdgCacheHome && fs::path(*xdgCacheHome).is_absolute()) return *xdgCacheHome;
  if (home && !home->empty()) return (fs::path(*home) / ".cache").string();
  throw SetupError("cannot find a cache directory for the work files: set XDG_CACHE_HOME or HOME");
}

std::string fullPath(const std::string& path) {
  std::error_code ignored;
  // weakly_canonical also accepts a path whose last parts do not exist. On an error it returns an
  // empty path, and the next line then settles for removing "." and ".." from the text without
  // following links.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path), ignored);
  return resolved.empty() ? fs::absolute(path).lexically_normal().string() : resolved.string();
}

std::string workDirectoryFor(const std::string& input, const std::string& cacheDirectory) {
  const std::string file = fullPath(input);
  // Sixteen hex digits and the closing null; %016llx pads with zeros so that the length is fixed.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pathHash(file)));
  return (fs::path(cacheDirectory) / "quietlark" / "work" / (readableName(file) + "-" + hash)).string();
}
