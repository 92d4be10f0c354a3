#include "evaluation/Evaluation.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "evaluation/Systems.h"
#include "evaluation/ValidationTable.h"

namespace fs = std::filesystem;

namespace {

// What the run keeps of the items: their facts, their clean voices and the
// input files every system reads.
struct PreparedItems {
  std::vector<ItemFacts> facts;
  std::vector<std::vector<float>> cleanVoices;
  std::vector<std::string> inputPaths;
};

// The items as every system takes them: 48000 Hz mono float WAV, nothing lost.
void writeFloatWav(const std::vector<float>& samples, const std::string& path) {
  SF_INFO format{};
  format.samplerate = corpusSampleRate;
  format.channels = 1;
  format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &format);
  if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  const auto written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  const std::string problem = sf_strerror(file);
  if (sf_close(file) != 0 || written != static_cast<sf_count_t>(samples.size())) {
    throw std::runtime_error("cannot write " + path + ": " + problem);
  }
}

PreparedItems prepareItems(const EvaluationOptions& options, const fs::path& itemDir) {
  const ValidationTable table(options.corpusDir, options.table);
  fs::create_directories(itemDir);
  PreparedItems prepared;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EvaluationItem item = table.item(i);
    const std::string path = (itemDir / (item.id + ".wav")).string();
    writeFloatWav(item.mixture.noisy, path);
    const double seconds = static_cast<double>(item.mixture.noisy.size()) / corpusSampleRate;
    prepared.facts.push_back({item.clean, item.snrDb, item.noiseKind, item.fullBandVoice, seconds,
                              scoreSignal(item.mixture.noisy, item.mixture.clean)});
    prepared.cleanVoices.push_back(std::move(item.mixture.clean));
    prepared.inputPaths.push_back(path);
  }
  return prepared;
}

std::string folderName(const std::string& systemName) {
  std::string folder;
  for (char c : systemName) folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return folder;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Progress every tenth of the items, so a long engine run shows it is alive.
ItemsDone progressOf(const std::string& name, std::size_t total, const Say& say) {
  return [name, total, say](std::size_t done) {
    const std::size_t step = std::max<std::size_t>(1, total / 10);
    if (done % step == 0 || done == total) say(name + ": " + std::to_string(done) + "/" + std::to_string(total));
  };
}

SystemScores runAndScore(const System& system, const PreparedItems& items, const fs::path& workDir, const Say& say) {
  const fs::path outputDir = workDir / folderName(system.name);
  fs::create_directories(outputDir);
  std::vector<std::string> outputs;
  for (const std::string& input : items.inputPaths) outputs.push_back((outputDir / fs::path(input).filename()).string());
  const std::vector<double> seconds = system.run(items.inputPaths, outputs, progressOf(system.name, outputs.size(), say));
  SystemScores scores{system.name, {}, std::accumulate(seconds.begin(), seconds.end(), 0.0)};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::vector<float>& clean = items.cleanVoices[i];
    scores.items.push_back(scoreSignal(readClip(outputs[i], 0, static_cast<int64_t>(clean.size())), clean));
    fs::remove(outputs[i]);
  }
  say(system.name + ": " + secondsText(*scores.seconds));
  return scores;
}

SystemScores unprocessed(const PreparedItems& items) {
  SystemScores scores{"unprocessed", {}, std::nullopt};
  for (const ItemFacts& item : items.facts) scores.items.push_back(item.input);
  return scores;
}

}  // namespace

EvaluationReport runEvaluation(const EvaluationOptions& options, const Say& say) {
  const fs::path workDir = fs::absolute(options.workDir);
  const std::string rnnoiseAbsent = options.rnnoise.runnerDir.empty() ? "no --rnnoise folder given"
                                                                      : rnnoiseMissing(options.rnnoise);
  EvaluationReport report;
  if (!rnnoiseAbsent.empty()) {
    report.notes.push_back("RNNoise skipped: " + rnnoiseAbsent + ".");
    say(report.notes.back());
  }
  const PreparedItems items = prepareItems(options, workDir / "items");
  report.items = items.facts.size();
  for (const ItemFacts& item : items.facts) report.audioSeconds += item.seconds;
  say(std::to_string(report.items) + " items, " + secondsText(report.audioSeconds) + " of audio, in " +
      (workDir / "items").string());

  std::optional<SystemScores> engine;
  if (options.withEngine) {
    engine = runAndScore(engineSystem(options.engine, (workDir / "engine-work").string()), items, workDir, say);
  }
  std::vector<SystemScores> systems{unprocessed(items)};
  systems.push_back(runAndScore(afftdnSystem("afftdn", options.ffmpeg, ""), items, workDir, say));
  systems.push_back(
      runAndScore(afftdnSystem("afftdn nr=30:nf=-40:tn=1", options.ffmpeg, "nr=30:nf=-40:tn=1"), items, workDir, say));
  if (rnnoiseAbsent.empty()) {
    const std::string listPath = (workDir / "rnnoise-files.tsv").string();
    systems.push_back(runAndScore(rnnoiseSystem(options.rnnoise, listPath), items, workDir, say));
  }
  if (engine) systems.push_back(*engine);
  report.table = summarize(items.facts, systems);
  return report;
}
