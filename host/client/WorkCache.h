#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The work every clean keeps for a remix, under <cache>/quietlark/work: one
// folder per input file (workDirectoryFor), and in it the folder of each
// clean's engine run (clean-XXXXXX) with the record of the last one that
// finished. The cache is held to a size: past it, the oldest finished work
// goes first.

// The default size of the cache: about an hour and a half of input, whose
// extracted and enhanced tracks take 0.7 GB an hour each.
inline constexpr std::uint64_t defaultCacheLimit = 2'000'000'000;

// <cache>/quietlark/work.
std::string workCacheFolder(const std::string& cacheDirectory);

// A new, empty folder for one clean's engine run inside the file's work
// folder (which it creates when needed), so that a clean that fails or is
// stopped leaves the work of the last finished one as it was.
std::string newRunFolder(const std::string& fileWorkDirectory);

// Removes a run's folder and all in it; a failure to remove is ignored, as
// the next finished clean of the file or a prune of the cache retries it.
void removeRunFolder(const std::string& runFolder);

// Removes what the engine leaves in a run's folder that no remix reads (the
// stereo sound of a video export that failed or was stopped).
void removeLeftovers(const std::string& runFolder);

// What the cache holds.
struct CacheUse {
  std::uint64_t bytes = 0;
  std::size_t files = 0;  // inputs with work kept
};
CacheUse cacheUse(const std::string& workCache);

// Removes whole file folders, those with the oldest finished clean first,
// until the cache holds no more than `limit` bytes; the folder `keep` (the
// file just cleaned) stays whatever its size. Folders without a finished
// clean are left alone: a clean may be under way in them. Returns the
// folders removed.
std::vector<std::string> pruneWorkCache(const std::string& workCache, std::uint64_t limit, const std::string& keep);

// Removes all the cache's work; returns what it held.
CacheUse clearWorkCache(const std::string& workCache);

// "2G", "500M", "750 MB", "1.5GB", "0", "123456" (bytes): decimal units
// (K = 1000, M, G, T); none when the text is not a size.
std::optional<std::uint64_t> parseByteSize(const std::string& text);

// "0 bytes", "12.3 kB", "740 MB", "1.92 GB": three figures, decimal units.
std::string formatBytes(std::uint64_t bytes);
