#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/network/NetworkTestSupport.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "corpus/AudioClip.h"
#include "corpus/unit/TinyCorpus.h"
#include "evaluation/OtherGenerators.h"
#include "evaluation/RealVoiceTable.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::TempDir;

constexpr std::size_t second = 48000;

// espeak-ng speaking `text` as 48 kHz mono samples.
std::vector<float> spoken(const TempDir& dir, const std::string& voice, const std::string& text) {
  const std::string raw = dir.file(voice + "-raw.wav"), resampled = dir.file(voice + ".wav");
  const CommandResult said = testsupport::runCommand({"/usr/bin/espeak-ng", "-v", voice, "-w", raw, text});
  EXPECT_EQ(said.status, 0) << said.err;
  testsupport::makeMedia({"-i", raw, "-ar", "48000", "-ac", "1", "-c:a", "pcm_f32le", resampled});
  return readClip(resampled, 0, clipLength(resampled));
}

// Energy up to the top of the band, as a real full-band recording has: the
// first difference of white noise, quiet.
std::vector<float> withHighBand(std::vector<float> voice) {
  const std::vector<float> noise = tinycorpus::whiteNoise(voice.size() + 1, 9, 0.02);
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] += noise[i + 1] - noise[i];
  return voice;
}

std::vector<float> clicks(std::size_t count) {
  std::vector<float> samples(count, 0.0f);
  for (std::size_t i = 1000; i < count; i += 4801) samples[i] = 0.8f;
  return samples;
}

std::vector<float> roomResponse() {
  std::vector<float> impulse(second / 4, 0.0f);
  impulse[60] = 0.9f;
  for (std::size_t i = 300; i < impulse.size(); i += 211) impulse[i] = static_cast<float>(0.2 * std::exp(-static_cast<double>(i) / 3000));
  return impulse;
}

// Two full-band validation voices said to be real recordings, two synthesised
// ones and one training voice; three synthetic validation noise kinds, one
// recorded, and one training noise; a measured room.
void writeTinyCorpus(const std::string& dir, const std::vector<std::vector<float>>& voices) {
  using tinycorpus::Row;
  fs::create_directories(dir);
  tinycorpus::write(dir, {
      Row{"real-en.flac", "speech", "klettres-data", "en", "en", "-", 24000, withHighBand(voices.at(0)), "valid"},
      Row{"real-de.flac", "speech", "klettres-data", "de", "de", "-", 24000, withHighBand(voices.at(1)), "valid"},
      Row{"en.flac", "speech", "espeak-ng", "en", "en", "-", 24000, withHighBand(voices.at(0)), "valid"},
      Row{"de.flac", "speech", "espeak-ng", "de", "de", "-", 24000, withHighBand(voices.at(1)), "valid"},
      Row{"fr.flac", "speech", "espeak-ng", "fr", "fr", "-", 11025, voices.at(2), "train"},
      Row{"white.flac", "noise", "synthetic", "-", "white-1", "white", 24000,
          tinycorpus::whiteNoise(3 * second, 1), "valid"},
      Row{"hum.flac", "noise", "synthetic", "-", "hum-50", "hum", 24000, tinycorpus::sine(3 * second, 50), "valid"},
      Row{"clicks.flac", "noise", "synthetic", "-", "clicks-1", "clicks", 24000, clicks(3 * second), "valid"},
      Row{"rain.flac", "noise", "game-ambience", "-", "rain", "ambience", 24000,
          tinycorpus::whiteNoise(3 * second, 4, 0.1), "valid"},
      Row{"train-white.flac", "noise", "synthetic", "-", "white-2", "white", 24000,
          tinycorpus::whiteNoise(3 * second, 2), "train"},
      Row{"hall.flac", "room", "guitarix-common", "-", "greathall", "-", 24000, roomResponse(), "valid"},
  });
}

// A network of a handful of channels: with the engine's 30 blocks the
// whole pipeline runs in a few seconds per item.
void writeWeights(const std::string& path, int blocks = 30) {
  writeSafetensors(path, generateWeights(nettest::smallConfig(blocks), /*seed=*/3));
}

// Where the evaluation environment is missing, the tool is not given it and
// says so in its report.
bool haveEvaluationPython() { return access(QUIETLARK_EVALUATION_PYTHON, X_OK) == 0; }

// The rows of a CSV file as RFC 4180 has them: lines end in CRLF, a quoted
// field may hold commas, and its quotes are doubled.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  const std::string text = testsupport::readFile(path);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(row.empty() && field.empty() && !quoted) << path << " does not end its last line";
  return rows;
}

// What the tool's own scores say of each item: its condition, noise kind and voice.
std::map<std::string, std::vector<std::string>> scoredItems(const std::string& path) {
  std::map<std::string, std::vector<std::string>> items;
  std::istringstream lines(testsupport::readFile(path));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    items[fields.at(0)] = {fields.at(1), fields.at(2), fields.at(3)};
  }
  return items;
}

struct WavFacts {
  int rate = 0, channels = 0, format = 0;
  int64_t frames = -1;
};

WavFacts wavFacts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  sf_close(file);
  return {info.samplerate, info.channels, info.format, static_cast<int64_t>(info.frames)};
}

// A markdown table: the systems of its header, and each row's cells by label.
struct ParsedTable {
  std::vector<std::string> systems;
  std::map<std::string, std::vector<std::string>> rows;  // label -> items, then one cell per system
};

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream parts(line.substr(1));
  for (std::string cell; std::getline(parts, cell, '|');) {
    const auto begin = cell.find_first_not_of(' '), end = cell.find_last_not_of(' ');
    result.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
  }
  return result;
}

// The report's tables by the heading above each, in order.
std::vector<std::pair<std::string, ParsedTable>> parseSections(const std::string& report) {
  std::vector<std::pair<std::string, ParsedTable>> sections;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) sections.emplace_back(line.substr(3), ParsedTable{});
    if (sections.empty() || line.rfind("| ", 0) != 0 || line.rfind("| ---", 0) == 0) continue;
    ParsedTable& table = sections.back().second;
    std::vector<std::string> row = cells(line);
    const std::string label = row.front();
    row.erase(row.begin());
    if (label == "measure") {
      table.systems.assign(row.begin() + 1, row.end());
    } else {
      table.rows[label] = row;
    }
  }
  return sections;
}

double number(const std::string& cell) {
  std::size_t used = 0;
  const double value = std::stod(cell, &used);
  EXPECT_EQ(used, cell.size()) << cell;
  return value;
}

class EvaluationToolTest : public testing::Test {
 protected:
  // What the Python scorer reads: every item with its clean voice, as
  // items.csv lists them and as the tool's own scores name them; every system
  // but the unprocessed input in systems.csv, engines first; every output kept,
  // as long as its input.
  void checkFilesForTheFieldsMeasures(const std::vector<std::string>& tableSystems) const {
    const fs::path dir(work);
    const auto items = csvRows((dir / "items.csv").string());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], (std::vector<std::string>{"item", "section", "condition", "input_snr_db", "noise_kind", "voice",
                                                  "full_band", "transcript", "seconds", "language"}));
    ASSERT_EQ(items.size(), 1u + 7 + 3 + 3 + 6);
    const std::map<std::string, std::string> scoresOf{{"real-voices", "scores-real-voices.tsv"},
                                                      {"coloured-noise", "scores-coloured-noise.tsv"},
                                                      {"other-generators", "scores-other-generators.tsv"},
                                                      {"all-voices", "scores-all-voices.tsv"}};
    std::map<std::string, int> perSection;
    double audioSeconds = 0;
    for (std::size_t row = 1; row < items.size(); ++row) {
      const std::vector<std::string>& item = items[row];
      ASSERT_EQ(item.size(), 10u) << row;
      const std::string& id = item[0];
      ASSERT_EQ(scoresOf.count(item[1]), 1u) << id << " " << item[1];
      ++perSection[item[1]];
      const auto scored = scoredItems((dir / scoresOf.at(item[1])).string());
      ASSERT_EQ(scored.count(id), 1u) << id;
      EXPECT_EQ(item[2], scored.at(id)[0]) << id;
      EXPECT_EQ(item[4], scored.at(id)[1]) << id;
      EXPECT_EQ(item[5], scored.at(id)[2]) << id;
      if (item[2] == "clean") {
        EXPECT_EQ(item[3], "") << id;
      } else {
        EXPECT_EQ(number(item[3]), std::stod(item[2].substr(item[2].rfind(' ') + 1))) << id;
      }
      EXPECT_TRUE(item[6] == "0" || item[6] == "1") << id;
      EXPECT_EQ(item[7], "") << id;  // the tiny corpus, like ours, keeps no transcripts
      EXPECT_EQ(number(item[8]), 1.5) << id;
      EXPECT_FALSE(item[9].empty()) << id;  // every voice of the tiny corpus has its language
      audioSeconds += number(item[8]);
      const WavFacts input = wavFacts((dir / "items" / (id + ".wav")).string());
      EXPECT_EQ(input.rate, 48000) << id;
      EXPECT_EQ(input.channels, 1) << id;
      EXPECT_EQ(input.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << id;
      EXPECT_EQ(input.frames, 72000) << id;
      const WavFacts clean = wavFacts((dir / "items" / (id + ".clean.wav")).string());
      EXPECT_EQ(clean.format, input.format) << id;
      EXPECT_EQ(clean.frames, input.frames) << id;
    }
    EXPECT_EQ(perSection, (std::map<std::string, int>{
                              {"real-voices", 7}, {"coloured-noise", 3}, {"other-generators", 3}, {"all-voices", 6}}));

    const auto systems = csvRows((dir / "systems.csv").string());
    ASSERT_FALSE(systems.empty());
    EXPECT_EQ(systems[0],
              (std::vector<std::string>{"system", "folder", "threads", "processing_seconds", "audio_seconds"}));
    std::vector<std::string> listed, inTableOrder(tableSystems.begin() + 1, tableSystems.end() - 1);
    inTableOrder.insert(inTableOrder.begin(), tableSystems.back());  // the engine first
    for (std::size_t row = 1; row < systems.size(); ++row) {
      const std::vector<std::string>& system = systems[row];
      ASSERT_EQ(system.size(), 5u) << row;
      listed.push_back(system[0]);
      EXPECT_EQ(system[2], "1") << system[0];  // the engine on OMP_NUM_THREADS=1, every peer on one
      EXPECT_GT(number(system[3]), 0) << system[0];
      EXPECT_DOUBLE_EQ(number(system[4]), audioSeconds) << system[0];
      for (std::size_t row2 = 1; row2 < items.size(); ++row2) {
        const std::string& id = items[row2][0];
        const WavFacts output = wavFacts((dir / system[1] / (id + ".wav")).string());
        EXPECT_EQ(output.rate, 48000) << system[0] << " " << id;
        EXPECT_EQ(output.channels, 1) << system[0] << " " << id;
        // ffmpeg writes float as WAVE_FORMAT_EXTENSIBLE, the engine and the peers plainly: both are float WAVs.
        EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << system[0] << " " << id;
        EXPECT_TRUE((output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                    (output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
            << system[0] << " " << id;
        EXPECT_EQ(output.frames, 72000) << system[0] << " " << id;
      }
    }
    EXPECT_EQ(listed, inTableOrder);
  }


  CommandResult evaluate(const std::string& weightsFile, bool withPython) {
    std::vector<std::string> argv{QUIETLARK_EVALUATE_PATH, "--corpus", corpus, "--work-dir", work,
                                  "--engine", testsupport::enginePath(), "--weights", weightsFile,
                                  "--items", "7", "--coloured-items", "3", "--other-generator-items", "3",
                                  "--synthetic-items", "6", "--seconds", "1.5",
                                  "--jobs", "2", "--output", reportPath};
    if (withPython) argv.insert(argv.end(), {"--python", QUIETLARK_EVALUATION_PYTHON});
    // One thread: the network is tiny, and the test suites run side by side.
    return testsupport::runCommand(argv, {{"OMP_NUM_THREADS", "1"}}, {"QUIETLARK_FFMPEG"});
  }

  TempDir scratch;
  const std::string corpus = scratch.file("corpus");
  const std::string work = scratch.file("work");
  const std::string weights = scratch.file("tiny.safetensors");
  const std::string reportPath = scratch.file("table.md");
};

TEST_F(EvaluationToolTest, ScoresEverySystemOnTheSameItems) {
  writeTinyCorpus(corpus, {spoken(scratch, "en", "Seven silver swans swam south over the quiet sea."),
                           spoken(scratch, "de", "Heute scheint die Sonne hell über den Bergen."),
                           spoken(scratch, "fr", "Une voix pour l'entraînement seulement.")});
  writeWeights(weights);
  const bool python = haveEvaluationPython();
  if (!python) std::cout << "Python peers skipped: no " QUIETLARK_EVALUATION_PYTHON " (scripts/setup-evaluation.sh)\n";
  const CommandResult run = evaluate(weights, python);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testsupport::readFile(reportPath), run.out);

  const auto sections = parseSections(run.out);
  ASSERT_EQ(sections.size(), 4u) << run.out;
  EXPECT_EQ(sections[0].first, "Real voices");
  EXPECT_EQ(sections[1].first, "Real voices in pink, brown, hum and babble");
  EXPECT_EQ(sections[2].first, "Real voices in noise of other generators");
  EXPECT_EQ(sections[3].first, "All validation voices, synthetic ones among them");
  EXPECT_NE(run.out.find("7 items, 0.2 minutes of audio. Validation talkers of real recordings only"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("with the corpus's pink, brown and hum validation noise too"), std::string::npos) << run.out;
  const std::vector<std::string> pythonPeers{"DeepFilterNet 3", "RNNoise", "noisereduce"};
  std::vector<std::string> expected{"unprocessed", "afftdn", "afftdn nr=30:nf=-40:tn=1"};
  if (python) expected.insert(expected.end(), pythonPeers.begin(), pythonPeers.end());
  expected.push_back("engine");
  if (!python) {
    for (const std::string& peer : pythonPeers) {
      EXPECT_NE(run.out.find(peer + " skipped: no --python given."), std::string::npos) << peer;
    }
  }
  for (const auto& [title, table] : sections) {
    ASSERT_EQ(table.systems, expected) << title;
    if (title == sections[1].first || title == sections[2].first) continue;  // their own checks below
    // One item per condition, and every row has a cell per system.
    for (const char* label : {"at -5 dB input SNR", "at +0 dB input SNR", "at +5 dB input SNR",
                              "at +10 dB input SNR", "at +20 dB input SNR", "SI-SDR on clean inputs (dB)",
                              "energy above 8 kHz kept, full-band clean voices"}) {
      ASSERT_EQ(table.rows.count(label), 1u) << title << ": " << label;
      EXPECT_EQ(table.rows.at(label).front(), "1") << title << ": " << label;
    }
    for (const auto& [label, row] : table.rows) EXPECT_EQ(row.size(), expected.size() + 1) << title << ": " << label;
    EXPECT_EQ(table.rows.at("SI-SDR improvement (dB), all noisy inputs").front(), "5") << title;

    // The unprocessed input improves on nothing and is its own clean voice.
    for (const auto& [label, row] : table.rows) {
      if (label.rfind("at ", 0) == 0 || label.rfind("noise: ", 0) == 0 || label.rfind("reverberant", 0) == 0 ||
          label.rfind("residual", 0) == 0) {
        // The voices' added hiss may leave them no pause to judge by.
        if (row[0] == "0") continue;
        EXPECT_EQ(row[1], "+0.00") << title << ": " << label;
      }
    }
    EXPECT_EQ(table.rows.at("energy above 8 kHz kept, full-band clean voices")[1], "1.00 (+0.0 dB)") << title;
    EXPECT_GT(number(table.rows.at("SI-SDR on clean inputs (dB)")[1]), 100) << title;

    // The peers keep a clean voice, which they can only if their outputs line
    // up with their inputs: one frame of lag costs far more than 10 dB.
    // noisereduce takes its noise floor from the item itself, the voice on a
    // clean one, and gates much of it away: its lag is checked by the peers'
    // own tests instead.
    for (std::size_t system = 1; system + 1 < expected.size(); ++system) {
      if (expected[system] == "noisereduce") continue;
      EXPECT_GT(number(table.rows.at("SI-SDR on clean inputs (dB)")[system + 1]), 10) << title << expected[system];
    }
    // Every system that ran was timed; the engine's random weights still give numbers.
    const std::vector<std::string>& realTime = table.rows.at("real-time factor");
    EXPECT_EQ(realTime[1], "–");
    for (std::size_t column = 2; column < realTime.size(); ++column) EXPECT_GT(number(realTime[column]), 0);
    EXPECT_TRUE(std::isfinite(number(table.rows.at("SI-SDR improvement (dB), all noisy inputs").back())));
  }
  // Real voices only: babble of the other real talker, the recorded noise and
  // the corpus's hum (its one stationary noise), a room, the residual and its
  // steps at the one chunk join of a 1.5 s item.
  const ParsedTable& real = sections[0].second;
  std::set<std::string> realKinds;
  for (const auto& [label, row] : real.rows) {
    if (label.rfind("noise: ", 0) == 0) realKinds.insert(label);
  }
  EXPECT_EQ(realKinds, (std::set<std::string>{"noise: ambience", "noise: babble", "noise: hum"}));
  EXPECT_EQ(real.rows.at("reverberant, measured rooms, noise at +10 dB").front(), "1");
  // At most one join a noisy item; the spoken voices' added hiss leaves them no pause to judge it by.
  EXPECT_LE(std::stoi(real.rows.at("residual step in pauses across chunk joins, RMS (dB)").front()), 5);
  EXPECT_EQ(real.rows.count("the same in the middle of chunks, RMS (dB)"), 1u);
  EXPECT_TRUE(std::isfinite(number(real.rows.at("residual under the voice, dB below the input's").back())));
  EXPECT_NE(run.out.find("The full-band voice that keeps least of its high band: afftdn klettres-data/"),
            std::string::npos);
  // The same real talkers at 0, 5 and 10 dB in the corpus's hum (its one
  // validation noise of the coloured kinds) and their babble; no empty row.
  const ParsedTable& coloured = sections[1].second;
  for (const char* label : {"at +0 dB input SNR", "at +5 dB input SNR", "at +10 dB input SNR"}) {
    ASSERT_EQ(coloured.rows.count(label), 1u) << label;
    EXPECT_EQ(coloured.rows.at(label).front(), "1") << label;
    EXPECT_EQ(coloured.rows.at(label)[1], "+0.00") << label;
  }
  for (const auto& [label, row] : coloured.rows) {
    EXPECT_NE(row.front(), "0") << label;
    EXPECT_EQ(row.size(), expected.size() + 1) << label;
    if (label.rfind("noise: ", 0) == 0) {
      EXPECT_TRUE(label == "noise: hum" || label == "noise: babble") << label;
    }
  }
  EXPECT_EQ(coloured.rows.count("SI-SDR on clean inputs (dB)"), 0u);
  EXPECT_EQ(coloured.rows.count("at -5 dB input SNR"), 0u);
  // The same talkers in each of the other generators' noises, one SNR each.
  const ParsedTable& other = sections[2].second;
  for (std::size_t g = 0; g < otherGenerators().size(); ++g) {
    const std::string label = "noise: " + otherGenerators()[g].kind;
    ASSERT_EQ(other.rows.count(label), 1u) << label;
    EXPECT_EQ(other.rows.at(label).front(), "1") << label;
    EXPECT_EQ(other.rows.at(label)[1], "+0.00") << label;
    const std::string snr = "at +" + std::to_string(static_cast<int>(colouredNoiseSnrsDb[g])) + " dB input SNR";
    EXPECT_EQ(other.rows.at(snr).front(), "1") << snr;
  }
  EXPECT_EQ(other.rows.count("noise: babble"), 0u);
  // Each item's scores beside the table: a header, then a line per item and system.
  for (const auto& [name, items] : {std::pair{"scores-real-voices.tsv", 7u}, std::pair{"scores-coloured-noise.tsv", 3u},
                                    std::pair{"scores-other-generators.tsv", 3u}, std::pair{"scores-all-voices.tsv", 6u}}) {
    std::istringstream lines(testsupport::readFile((fs::path(work) / name).string()));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    EXPECT_EQ(count, 1 + items * expected.size()) << name;
  }
  checkFilesForTheFieldsMeasures(expected);
}

// A weights file the engine cannot load stops the evaluation with the
// engine's own words, before any other system has run.
struct RefusedWeights {
  const char* name;
  int blocks;              // 0: a file of other bytes
  const char* engineSays;  // "": the detail of the engine's own error event
};

void PrintTo(const RefusedWeights& c, std::ostream* os) { *os << c.name; }

class RefusedWeightsTest : public EvaluationToolTest, public testing::WithParamInterface<RefusedWeights> {};

TEST_P(RefusedWeightsTest, StopsWithTheEnginesError) {
  // Tones stand in for voices: the engine stops at the first item.
  writeTinyCorpus(corpus, {tinycorpus::sine(2 * second, 220), tinycorpus::sine(2 * second, 330),
                           tinycorpus::sine(2 * second, 440)});
  const std::string refused = scratch.file("refused.safetensors");
  if (GetParam().blocks == 0) {
    testsupport::writeFile(refused, "not a weights file");
  } else {
    writeWeights(refused, GetParam().blocks);
  }
  std::string engineSays = GetParam().engineSays;
  if (engineSays.empty()) {
    const std::string item = scratch.file("item.wav");
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1", item});
    const CommandResult direct = testsupport::runCommand(
        {testsupport::enginePath(), "process", "--input", item, "--work-dir", scratch.file("direct"), "--weights",
         refused, "--export", "none"});
    const std::vector<nlohmann::json> events = testsupport::parseEvents(direct.out);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().at("event"), "error");
    engineSays = events.back().at("detail").get<std::string>();
  }
  const CommandResult run = evaluate(refused, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the engine failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(engineSays), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(fs::path(work) / "afftdn"));
  EXPECT_FALSE(fs::exists(reportPath));
}

INSTANTIATE_TEST_SUITE_P(
    Weights, RefusedWeightsTest,
    testing::Values(RefusedWeights{"NotSafetensors", 0, ""}, RefusedWeights{"AnotherNetwork", 2, "missing weight "}),
    [](const testing::TestParamInfo<RefusedWeights>& param) { return std::string(param.param.name); });

}  // namespace
