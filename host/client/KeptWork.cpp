#include "host/client/KeptWork.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const recordName = "quietlark-clean.json";

fs::path recordIn(const std::string& workDirectory) { return fs::path(workDirectory) / recordName; }

// Everything in the file's work directory but the record and the kept run:
// earlier runs' folders, and the work files of the layout before run folders.
void removeAllBut(const std::string& workDirectory, const fs::path& kept) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(workDirectory, ignored)) {
    const fs::path& path = entry.path();
    if (path.filename() == recordName || path == kept) continue;
    fs::remove_all(path, ignored);
  }
}

}  // namespace

void keepWork(const std::string& workDirectory, const KeptWork& work) {
  fs::create_directories(workDirectory);
  nlohmann::json record{{"input", work.input}, {"speed", work.speed}};
  const fs::path directory = fs::path(work.directory);
  const bool ownFolder = !work.directory.empty() && directory != fs::path(workDirectory);
  if (ownFolder) record["work"] = directory.filename().string();
  // Written beside, then renamed over the old record: a record is whole, or
  // the one before it.
  const fs::path written = recordIn(workDirectory).string() + ".new";
  std::ofstream out(written, std::ios::trunc);
  out << record.dump() << '\n';
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "write " + written.string());
  fs::rename(written, recordIn(workDirectory));
  if (ownFolder) removeAllBut(workDirectory, directory);
}

void forgetWork(const std::string& workDirectory) {
  std::error_code ignored;
  fs::remove(recordIn(workDirectory), ignored);
}

std::optional<KeptWork> keptWork(const std::string& workDirectory) {
  std::ifstream in(recordIn(workDirectory));
  if (!in) return std::nullopt;
  const nlohmann::json record = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object() || !record.contains("input") || !record["input"].is_string() ||
      !record.contains("speed") || !record["speed"].is_number()) {
    return std::nullopt;
  }
  KeptWork work{record["input"].get<std::string>(), record["speed"].get<double>(), workDirectory};
  if (record.contains("work")) {
    // Only a folder's own name: a record cannot send a remix elsewhere.
    if (!record["work"].is_string()) return std::nullopt;
    const fs::path run = record["work"].get<std::string>();
    if (run.empty() || run != run.filename() || run == "." || run == "..") return std::nullopt;
    work.directory = (fs::path(workDirectory) / run).string();
  }
  return work;
}
