/*
 * Stores, removes and reads the small JSON record of a clean, one per work directory. Writing
 * reports failure by throwing, while reading treats an absent, malformed or incomplete record
 * alike, as nothing kept.
 */
#include "host/KeptWork.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const recordName = "quietlark-clean.json";

fs::path recordIn(const std::string& workDirectory) { return fs::path(workDirectory) / recordName; }

}  // namespace

void keepWork(const std::string& workDirectory, const KeptWork& work) {
  fs::create_directories(workDirectory);
  const nlohmann::json record{{"input", work.input}, {"speed", work.speed}};
  std::ofstream out(recordIn(workDirectory), std::ios::trunc);
  out << record.dump() << '\n';
  // Closing flushes the buffer, so the test below also sees a write that fails only then.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "write " + recordIn(workDirectory).string());
}

void forgetWork(const std::string& workDirectory) {
  std::error_code ignored;
  fs::remove(recordIn(workDirectory), ignored);
}

std::optional<KeptWork> keptWork(const std::string& workDirectory) {
  std::ifstream in(recordIn(workDirectory));
  if (!in) return std::nullopt;
  const nlohmann::json record = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad JSON parses to a discarded value, which is no object. Each key is
  // checked before it is indexed, because operator[] on a const object requires the key to exist.
  if (!record.is_object() || !record.contains("input") || !record["input"].is_string() ||
      !record.contains("speed") || !record["speed"].is_number()) {
    return std::nullopt;
  }
  return KeptWork{record["input"].get<std::string>(), record["speed"].get<double>()};
}
