/*
 * Loads a corpus manifest into entries and sorts their origins into real and made. For each row,
 * readManifest splits the line and checkRow both validates the fields and copies them into the
 * entry, stopping at the first fault. One bad row fails the whole read, so a caller never gets a
 * partial list. The path is joined to the corpus directory only once the row has passed.
 */
#include "corpus/Manifest.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::size_t columnCount = 10;

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  while (true) {
    std::size_t tab = line.find('\t', begin);
    // Empty fields are kept, so columns stay in place: two tabs in a row give an empty string
    // between them. Without a further tab the length is huge, and substr cuts it to the rest of
    // the line.
    fields.push_back(line.substr(begin, tab - begin));
    if (tab == std::string::npos) return fields;
    begin = tab + 1;
  }
}

// Locale-independent, whole-field parse; a manifest written on a machine with
// a comma decimal separator would be wrong, not silently truncated.
bool parsePositive(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12k" fails on the end check; it
  // does accept "inf", which isfinite turns away.
  return error == std::errc() && stop == end && std::isfinite(value) && value > 0;
}

bool staysInside(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::istringstream parts(path);
  std::string part;
  // Whole components are compared: "a/../b" is refused, while "a..b/c" passes.
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

// The reason a row is malformed, or empty when it is sound.
std::string checkRow(const std::vector<std::string>& fields, CorpusEntry& entry) {
  // This check comes first because the fixed indexes below, up to 9, rely on it.
  if (fields.size() != columnCount)
    return "expected " + std::to_string(columnCount) + " columns, found " + std::to_string(fields.size());
  if (!staysInside(fields[0])) return "path '" + fields[0] + "' is not inside the corpus directory";
  entry.kind = fields[1];
  if (entry.kind != "speech" && entry.kind != "noise" && entry.kind != "room")
    return "kind '" + entry.kind + "' is none of speech, noise and room";
  entry.source = fields[2];
  entry.language = fields[3];
  entry.voice = fields[4];
  entry.noiseKind = fields[5];
  if (!parsePositive(fields[6], entry.bandwidthHz)) return "bandwidth_hz '" + fields[6] + "' is not a positive number";
  if (!parsePositive(fields[7], entry.seconds)) return "seconds '" + fields[7] + "' is not a positive number";
  entry.licence = fields[8];
  entry.split = fields[9];
  if (entry.split != "train" && entry.split != "valid") return "split '" + entry.split + "' is neither train nor valid";
  return {};
}

}  // namespace

bool isRealRecording(const CorpusEntry& entry) {
  // piper's neural voices were trained on real speakers, but what they say is
  // synthesised: they stay out of the real voices that measure the model.
  static const std::set<std::string> synthesisers = {"espeak-ng", "flite", "festival", "piper"};
  // A speech source not in the set counts as a real voice, so a new synthesiser has to be added
  // there.
  return entry.kind == "speech" && synthesisers.count(entry.source) == 0;
}

bool isRecordedNoise(const CorpusEntry& entry) {
  return entry.kind == "noise" && entry.source != "synthetic" && entry.source != "babble";
}

std::vector<CorpusEntry> readManifest(const std::string& corpusDir) {
  const std::string file = corpusDir + "/" + manifestFileName;
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the corpus manifest " + file);
  std::string line;
  // The match is exact, because checkRow finds its columns by position, not by name.
  if (!std::getline(in, line) || line != manifestHeader)
    throw std::runtime_error(file + ":1: the header is not the manifest's columns");
  std::vector<CorpusEntry> entries;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    CorpusEntry entry;
    std::vector<std::string> fields = splitTabs(line);
    std::string fault = checkRow(fields, entry);
    if (!fault.empty()) throw std::runtime_error(file + ":" + std::to_string(number) + ": " + fault);
    entry.path = corpusDir + "/" + fields[0];
    entries.push_back(std::move(entry));
  }
  return entries;
}
