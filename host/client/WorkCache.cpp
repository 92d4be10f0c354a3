/*
 * Manages the cache of work files, which has one folder per input and, inside it, a folder for
 * each run. fileWorks surveys the cache, and cacheUse and pruneWorkCache decide from its result.
 * The record read by keptWork marks a folder as having a finished clean; pruning leaves folders
 * without one alone, while clearing removes everything. Errors while surveying or removing are
 * passed over, but failing to create a run folder throws. Sizes are read and written in decimal
 * units, so a kilobyte is 1000 bytes.
 */
#include "host/client/WorkCache.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/protocol/WorkFiles.h"
#include "host/client/KeptWork.h"

namespace fs = std::filesystem;

namespace {

// Must match the name KeptWork.cpp writes: with another one the record's time could not be read,
// and no folder would ever count as finished.
const char* const recordName = "quietlark-clean.json";

std::uint64_t bytesUnder(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  // A folder that cannot be opened counts as 0 bytes, and an error on the way ends the walk with
  // the sum so far.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) bytes += it->file_size(ignored);
  }
  return bytes;
}

// One input's folder in the cache, and when its last clean finished.
struct FileWork {
  fs::path folder;
  std::uint64_t bytes = 0;
  std::optional<fs::file_time_type> finished;
  bool busy = false;  // holds a run folder besides the kept one: a clean may be under way
};

bool holdsOtherRuns(const fs::path& folder, const std::string& kept) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    // Compared as text, which works because keptWork builds the kept path from this same folder.
    // For a record without a run folder, kept is the folder itself and any subfolder counts as
    // another run.
    if (entry.is_directory(ignored) && entry.path().string() != kept) return true;
  }
  return false;
}

std::vector<FileWork> fileWorks(const std::string& workCache) {
  std::vector<FileWork> works;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(workCache, error)) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    FileWork work{entry.path(), bytesUnder(entry.path()), std::nullopt};
    const fs::path record = entry.path() / recordName;
    if (const std::optional<KeptWork> kept = keptWork(entry.path().string())) {
      // The record is renamed into place when a clean succeeds, so its write time tells when the
      // clean finished.
      const fs::file_time_type written = fs::last_write_time(record, ignored);
      if (!ignored) work.finished = written;
      work.busy = holdsOtherRuns(entry.path(), kept->directory);
    }
    works.push_back(work);
  }
  return works;
}

}  // namespace

std::string workCacheFolder(const std::string& cacheDirectory) {
  return (fs::path(cacheDirectory) / "quietlark" / "work").string();
}

std::string newRunFolder(const std::string& fileWorkDirectory) {
  fs::create_directories(fileWorkDirectory);
  std::string pattern = (fs::path(fileWorkDirectory) / "clean-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards. Each
  // call makes a new folder, and two cleans of one input do not share files.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "create a work folder in " + fileWorkDirectory);
  }
  return pattern;
}

void removeRunFolder(const std::string& runFolder) {
  std::error_code ignored;
  fs::remove_all(runFolder, ignored);
}

void removeLeftovers(const std::string& runFolder) {
  std::error_code ignored;
  fs::remove(fs::path(runFolder) / cleanStereoWavName, ignored);
}

CacheUse cacheUse(const std::string& workCache) {
  CacheUse use;
  for (const FileWork& work : fileWorks(workCache)) {
    use.bytes += work.bytes;
    // Unfinished work adds to the bytes but not to the number of files.
    use.files += work.finished ? 1 : 0;
  }
  return use;
}

std::vector<std::string> pruneWorkCache(const std::string& workCache, std::uint64_t limit, const std::string& keep) {
  std::vector<FileWork> works = fileWorks(workCache);
  std::uint64_t total = 0;
  for (const FileWork& work : works) total += work.bytes;
  std::vector<FileWork> removable;
  for (const FileWork& work : works) {
    // keep must be spelled as a folder under workCache, since paths are compared without resolving
    // them.
    if (work.finished && !work.busy && work.folder != fs::path(keep)) removable.push_back(work);
  }
  std::sort(removable.begin(), removable.end(),
            [](const FileWork& a, const FileWork& b) { return *a.finished < *b.finished; });
  std::vector<std::string> removed;
  for (const FileWork& work : removable) {
    // Oldest first, until the rest fits: with 6, 5 and 3 GB and a limit of 10 GB, the 6 GB folder
    // goes and 8 GB remain. The total includes folders that may not be removed, so it can stay
    // above the limit.
    if (total <= limit) break;
    std::error_code ignored;
    fs::remove_all(work.folder, ignored);
    total -= std::min(total, work.bytes);
    removed.push_back(work.folder.string());
  }
  return removed;
}

CacheUse clearWorkCache(const std::string& workCache) {
  // Measured before the removal, so the caller can say how much was there.
  const CacheUse use = cacheUse(workCache);
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(workCache, ignored)) fs::remove_all(entry.path(), ignored);
  return use;
}

std::optional<std::uint64_t> parseByteSize(const std::string& text) {
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // Written as !(number >= 0) so that NaN is refused along with negative numbers.
  if (error != std::errc() || !(number >= 0) || !std::isfinite(number)) return std::nullopt;
  std::string unit(stop, end);
  // Spaces between number and unit are dropped: "1.5 GB" leaves "GB", then "G", and gives
  // 1500000000. Spaces after the unit stay and make it unknown.
  unit.erase(0, std::min(unit.find_first_not_of(' '), unit.size()));
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() == 2 && unit[1] == 'B') unit.pop_back();
  double scale = 1;
  if (unit == "K") {
    scale = 1e3;
  } else if (unit == "M") {
    scale = 1e6;
  } else if (unit == "G") {
    scale = 1e9;
  } else if (unit == "T") {
    scale = 1e12;
  } else if (!unit.empty() && unit != "B") {
    return std::nullopt;
  }
  const double bytes = number * scale;
  if (bytes >= 1.8e19) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(bytes));
}

std::string formatBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // The limit is 999.5 because "%.0f" would round from there to 1000: 999500 bytes show as "1.00
  // MB", not "1000 kB".
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  // About three digits are kept; 9.995 and 99.95 are where rounding would add one more.
  std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s", value,
                units[unit]);
  return text;
}
