/*
 * Builds the comparison tables: each section's items are mixed and written as WAV files, every
 * system then runs over the items of all sections in one go, and its outputs are read back and
 * scored against clean voices held in memory. Scores are cut up again by section, so the position
 * of a section in the list is also its position in each system's scores. The order of items must
 * likewise stay the same from preparation to the written rows, because facts, paths and scores are
 * matched by index alone. The tables are summarised only after the last system has run.
 */
#include "evaluation/Evaluation.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "evaluation/RealVoiceTable.h"
#include "evaluation/Systems.h"
#include "evaluation/ValidationTable.h"

namespace fs = std::filesystem;

namespace {

// What the run keeps of a table's items: their facts, their clean voices and
// the input files every system reads.
struct PreparedSection {
  SectionReport report;
  std::string key;  // its name in items.csv
  // The four vectors from here on run in parallel: index i is the same item in each. prepareItems
  // adds one entry to each per item, and code that adds or drops an item must touch all four.
  std::vector<ItemFacts> facts;
  std::vector<std::vector<float>> cleanVoices;
  std::vector<std::string> inputPaths;
  std::vector<std::string> speechPaths;  // the clean voices' files
  // Chosen per section: the real-voice sections replace the default with a summary of their own,
  // and runEvaluation calls whichever is set.
  EvaluationTable (*summary)(const std::vector<ItemFacts>&, const std::vector<SystemScores>&) = summarize;
  std::string scoresFile;                // each item's scores, in the work directory
};

// A number in the fewest digits that give it back, for the CSV files: "210",
// "-5", "1.5".
std::string shortNumber(double value) {
  // The shortest form of a double takes at most 24 characters ("-2.2250738585072014e-308"), so 32
  // are enough and the error code is not looked at. to_chars writes no terminating zero, hence the
  // string is built from its end pointer.
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

// The threads each engine computes on: OMP_NUM_THREADS as it passes to the
// engine, 0 when unset (the engine then chooses for the machine).
int engineThreads() {
  const char* set = std::getenv("OMP_NUM_THREADS");
  // atoi reads the leading number and gives 0 for text without one, so "4,2" counts as 4 and
  // "many" as unset.
  const int threads = set ? std::atoi(set) : 0;
  return threads > 0 ? threads : 0;
}

// One decimal, for progress lines only: 12.34 becomes "12.3 s". The CSV files use shortNumber
// instead, which loses nothing.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Takes the array by reference so that its length is deduced and a list of another size needs no
// change here. The cast drops fractions, so the text suits whole-number SNRs: {-5, 0, 5} gives
// "-5, 0, 5".
template <std::size_t N>
std::string snrList(const double (&snrsDb)[N]) {
  std::string snrs;
  for (double snr : snrsDb) snrs += (snrs.empty() ? "" : ", ") + std::to_string(static_cast<int>(snr));
  return snrs;
}

// A template because the tables are unrelated types that share size() and item(i). Items are made
// one at a time, and only the clean voice stays in memory; the noisy mixture lives on in its file,
// from where runAndScore reads it again.
template <typename Table>
void prepareItems(const Table& table, const fs::path& itemDir, PreparedSection& section) {
  fs::create_directories(itemDir);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EvaluationItem item = table.item(i);
    const std::string path = (itemDir / (item.id + ".wav")).string();
    writeFloatWav(item.mixture.noisy, path);
    writeFloatWav(item.mixture.clean, (itemDir / (item.id + ".clean.wav")).string());
    const double seconds = static_cast<double>(item.mixture.noisy.size()) / corpusSampleRate;
    // The input is scored as if it were an output. This is the baseline that improvements are
    // counted from and the score shown for "unprocessed".
    section.facts.push_back({item.clean, item.snrDb, item.noiseKind, item.fullBandVoice, seconds,
                             scoreOutput(item.mixture.noisy, item.mixture.clean, item.mixture.noisy), item.voice,
                             item.reverberant});
    // Moved out only now, since the clean WAV and the baseline score above still read it.
    section.cleanVoices.push_back(std::move(item.mixture.clean));
    section.inputPaths.push_back(path);
    section.speechPaths.push_back(item.speechPath);
    section.report.audioSeconds += seconds;
  }
  section.report.items = table.size();
}

// The real-voice summary of a table without clean or reverberant items, less
// the rows it leaves empty.
EvaluationTable summarizeColouredNoise(const std::vector<ItemFacts>& items, const std::vector<SystemScores>& systems) {
  EvaluationTable table = summarizeRealVoices(items, systems);
  // remove_if only shifts the kept rows to the front; erase then cuts off the leftover tail.
  table.rows.erase(std::remove_if(table.rows.begin(), table.rows.end(), [](const TableRow& row) { return row.items == 0; }),
                   table.rows.end());
  return table;
}

// Builds the table, sets the labels and then prepares the items. The sections made by this and the
// following builders write into the same item folder, so item ids must differ between tables or
// one file would replace another.
PreparedSection realVoiceSection(const EvaluationOptions& options, const fs::path& itemDir) {
  const RealVoiceTable table(options.corpusDir, options.realVoices);
  PreparedSection section;
  section.summary = summarizeRealVoices;
  section.key = "real-voices";
  section.scoresFile = "scores-real-voices.tsv";
  section.report.title = "Real voices";
  // The SNR lists are taken from the constants, so the text follows them when they change. The
  // remark in brackets about the missing room appears when the table has no conditions beyond
  // tableConditions, the reverberant ones being extra.
  section.report.about = "Validation talkers of real recordings only, each in turn, at " + snrList(tableSnrsDb) +
                         " dB SNR with babble of other real validation talkers and the recorded validation "
                         "noises, and at " + snrList(stationaryNoiseSnrsDb) +
                         " dB with the corpus's pink, brown and hum validation noise too (its rows' means are "
                         "over those SNRs), noise kinds in turn; clean; and" +
                         (table.conditions() > tableConditions ? "" : " (the corpus has no measured room)") +
                         " reverberant in the measured rooms. The residual is what is left of an output "
                         "once its projection on the clean voice is taken away, told against the input's "
                         "the same way; chunk joins are the engine's, 1.25 s chunks every 0.94 s.";
  prepareItems(table, itemDir, section);
  return section;
}

PreparedSection colouredNoiseSection(const EvaluationOptions& options, const fs::path& itemDir) {
  const RealVoiceTable table(options.corpusDir, options.colouredNoise, RealVoiceNoise::coloured);
  PreparedSection section;
  // Its own summary rather than summarizeRealVoices, because this table has no clean or
  // reverberant items and would show rows with nothing in them.
  section.summary = summarizeColouredNoise;
  section.key = "coloured-noise";
  section.scoresFile = "scores-coloured-noise.tsv";
  section.report.title = "Real voices in pink, brown, hum and babble";
  section.report.about = "The same real validation talkers, each in turn, speaking on as read speech does (a "
                         "talker's files one after another, short pauses between them), at " +
                         snrList(colouredNoiseSnrsDb) +
                         " dB SNR with the corpus's pink, brown and hum validation noise and babble of other "
                         "real validation talkers, in turn: the noises denoisers are most often compared in.";
  prepareItems(table, itemDir, section);
  return section;
}

PreparedSection otherGeneratorSection(const EvaluationOptions& options, const fs::path& itemDir) {
  const RealVoiceTable table(options.corpusDir, options.otherGenerators, RealVoiceNoise::otherGenerators);
  PreparedSection section;
  // Shares the coloured-noise summary for the same reason: empty rows are dropped.
  section.summary = summarizeColouredNoise;
  section.key = "other-generators";
  section.scoresFile = "scores-other-generators.tsv";
  section.report.title = "Real voices in noise of other generators";
  section.report.about = "The same talkers speaking on, at " + snrList(colouredNoiseSnrsDb) +
                         " dB SNR, in turn with brown noise from a leaky integrator (flat below 150 Hz), pink "
                         "noise by the Voss-McCartney algorithm and the buzz of a rectified mains supply: kinds "
                         "the network trains on, from generators other than the corpus's, whose exact spectra "
                         "it never heard.";
  prepareItems(table, itemDir, section);
  return section;
}

// How many of the items a real recording speaks.
std::size_t reallySpoken(const std::string& corpusDir, const std::vector<std::string>& speechPaths) {
  // A set, so that each item's lookup stays quick however long the manifest is.
  std::set<std::string> real;
  for (const CorpusEntry& entry : readManifest(corpusDir))
    if (isRealRecording(entry)) real.insert(entry.path);
  // Counts items and not recordings: a file that speaks in two items counts twice, which fits the
  // "of the N items" it is set against.
  return static_cast<std::size_t>(std::count_if(speechPaths.begin(), speechPaths.end(),
                                                [&](const std::string& path) { return real.count(path) > 0; }));
}

// Leaves the section's summary at its default, summarize, unlike the real-voice builders.
PreparedSection syntheticSection(const EvaluationOptions& options, const fs::path& itemDir) {
  const ValidationTable table(options.corpusDir, options.syntheticVoices);
  PreparedSection section;
  section.key = "all-voices";
  section.scoresFile = "scores-all-voices.tsv";
  section.report.title = "All validation voices, synthetic ones among them";
  // Must come before the description below, which needs the speech paths and the item count that
  // this fills in.
  prepareItems(table, itemDir, section);
  section.report.about = "The table of the earlier models: every validation voice of the corpus (" +
                         std::to_string(reallySpoken(options.corpusDir, section.speechPaths)) + " of the " +
                         std::to_string(section.report.items) +
                         " items spoken by real recordings, the others synthesised) with all its validation "
                         "noises, synthetic ones too, at " +
                         snrList(tableSnrsDb) + " dB SNR, and clean voices, in turn.";
  return section;
}

// Keeps letters and digits and turns each other character into a dash, so a system's options can
// stand in a path: "afftdn nr=30:nf=-40:tn=1" becomes "afftdn-nr-30-nf--40-tn-1". The cast is
// needed because isalnum is undefined for negative char values.
std::string folderName(const std::string& systemName) {
  std::string folder;
  for (char c : systemName) folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return folder;
}

// Progress every tenth of the items, so a long engine run shows it is alive.
ItemsDone progressOf(const std::string& name, std::size_t total, const Say& say) {
  // Captures by copy, so the returned function does not depend on the arguments still being alive
  // when it is called.
  return [name, total, say](std::size_t done) {
    // At least 1, or the remainder below would divide by zero for fewer than ten items. With 25
    // items the step is 2: it reports at 2, 4 and so on to 24, and then at 25 because that is the
    // total.
    const std::size_t step = std::max<std::size_t>(1, total / 10);
    if (done % step == 0 || done == total) say(name + ": " + std::to_string(done) + "/" + std::to_string(total));
  };
}

// One system's scores, a list per section.
using SectionScores = std::vector<SystemScores>;

// A system that ran: its outputs' folder under the work directory, kept for
// the field's measures, and its scores.
struct RanSystem {
  std::string name, folder;
  // 0 means the number is not known, and writeSystemsCsv then leaves the field empty.
  int threads = 1;
  double seconds = 0;
  // scores[s] belongs to sections[s], the order runAndScore fills it in.
  SectionScores scores;
};

// Hands the system one flat list of all sections' inputs, so it is started for the whole
// evaluation and not per table, then walks the same order again to sort outputs and times back
// into sections.
RanSystem runAndScore(const System& system, const std::vector<PreparedSection>& sections, const fs::path& workDir,
                      const Say& say) {
  RanSystem ran{system.name, folderName(system.name), 1, 0, {}};
  const fs::path outputDir = workDir / ran.folder;
  fs::create_directories(outputDir);
  std::vector<std::string> inputs, outputs;
  for (const PreparedSection& section : sections) {
    for (const std::string& input : section.inputPaths) {
      inputs.push_back(input);
      // An output keeps its input's file name within the system's folder, which is a second reason
      // why item names must be unique over all sections.
      outputs.push_back((outputDir / fs::path(input).filename()).string());
    }
  }
  // Nothing is scored until the whole run is over; the times come back one per file, in the order
  // of the inputs.
  const SystemRun run = system.run(inputs, outputs, progressOf(system.name, outputs.size(), say));
  const std::vector<double>& seconds = run.seconds;
  ran.threads = run.threads;
  // Runs on over all sections, while i starts afresh in each. With sections of 3 and 2 items, the
  // second section's item 0 is file 3.
  std::size_t next = 0;
  for (const PreparedSection& section : sections) {
    // The time starts at 0.0 and not empty, because the loop adds to it through the optional.
    SystemScores sectionScores{system.name, {}, 0.0};
    for (std::size_t i = 0; i < section.inputPaths.size(); ++i, ++next) {
      const std::vector<float>& clean = section.cleanVoices[i];
      // The clean voice sets the length asked for from both the output and the input, so the three
      // signals are compared over the same span.
      const auto length = static_cast<int64_t>(clean.size());
      sectionScores.items.push_back(
          scoreOutput(readClip(outputs[next], 0, length), clean, readClip(inputs[next], 0, length)));
      *sectionScores.seconds += seconds[next];
    }
    ran.scores.push_back(std::move(sectionScores));
  }
  ran.seconds = std::accumulate(seconds.begin(), seconds.end(), 0.0);
  say(system.name + ": " + secondsText(ran.seconds));
  return ran;
}

// Reuses the baseline that prepareItems scored, so nothing is read or run. The time is empty
// rather than 0, since no system worked.
SystemScores unprocessed(const PreparedSection& section) {
  SystemScores scores{"unprocessed", {}, std::nullopt};
  for (const ItemFacts& item : section.facts) scores.items.push_back(item.input);
  return scores;
}

// The engine's column names: "engine" for one weights file, else each by its file name.
std::vector<System> engineSystems(const EvaluationOptions& options, const fs::path& workDir) {
  std::vector<System> engines;
  for (const std::string& weights : options.weights) {
    const std::string name = options.weights.size() == 1 ? "engine" : "engine " + fs::path(weights).stem().string();
    // The engines share one work folder, which is fine as long as runEvaluation finishes one
    // engine before it starts the next.
    engines.push_back(engineSystem(name, {options.engineExecutable, weights}, (workDir / "engine-work").string(),
                                   options.jobs, engineThreads()));
  }
  return engines;
}

// The Python peers in table order: the name the table gives each, the runner's.
const std::pair<const char*, const char*> pythonPeers[] = {
    {"DeepFilterNet 3", "deepfilternet3"}, {"RNNoise", "rnnoise"}, {"noisereduce", "noisereduce"}};

// Those that can run here; a note for each that cannot.
std::vector<System> pythonPeerSystems(const EvaluationOptions& options, const fs::path& workDir,
                                      std::vector<std::string>& notes) {
  std::vector<System> peers;
  for (const auto& [name, runnerName] : pythonPeers) {
    const PythonPeer peer{options.python, options.peersRunner, runnerName};
    // An empty answer means the peer can run. Without a Python path the check is not made at all,
    // as there is nothing to ask.
    const std::string missing = options.python.empty() ? "no --python given" : pythonPeerMissing(peer);
    if (!missing.empty()) {
      // A missing peer costs its column and a note, not the run.
      notes.push_back(std::string(name) + " skipped: " + missing + ".");
      continue;
    }
    // The list file carries the runner's name, so the peers do not overwrite each other's.
    peers.push_back(pythonPeerSystem(name, peer, (workDir / (std::string(runnerName) + "-files.tsv")).string()));
  }
  return peers;
}

// No value gives an empty cell, which a reader can tell from a measured 0.
std::string optionalText(const std::optional<double>& value) {
  return value ? std::to_string(*value) : "";
}

// Clean is tested first and hides the other facts. Otherwise an item at 5 dB reads "5", or
// "reverberant 5" in a room; fractions of a dB are cut off.
std::string conditionOf(const ItemFacts& item) {
  return item.clean ? "clean" : (item.reverberant ? "reverberant " : "") + std::to_string(static_cast<int>(item.snrDb));
}

// A field as RFC 4180 has it: quoted, its quotes doubled, where it holds a
// comma, a quote or a line break.
std::string csvField(const std::string& text) {
  // Plain fields go out as they are. Otherwise a "b" becomes "a ""b""", the outer quotes included.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csvLine(const std::vector<std::string>& fields) {
  std::string line;
  // The comma depends on the line having text already, so the first field must not be empty; the
  // callers here put a heading, an item name or a system name there.
  for (const std::string& field : fields) line += (line.empty() ? "" : ",") + csvField(field);
  return line + "\r\n";
}

void writeText(const fs::path& path, const std::string& text) {
  // Binary, so that the line ends csvLine wrote are kept as they are; text mode on Windows would
  // turn each "\r\n" into "\r\r\n".
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Flushing here brings out errors of the buffered write, such as a full disk, which the
  // destructor would swallow. It also catches a file that could not be opened.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The language the manifest gives each speech file, for the recogniser.
std::map<std::string, std::string> speechLanguages(const std::string& corpusDir) {
  std::map<std::string, std::string> languages;
  for (const CorpusEntry& entry : readManifest(corpusDir))
    if (entry.kind == "speech") languages[entry.path] = entry.language;
  return languages;
}

// The items for the field's measures: what each is, beside its files in
// items/. The corpus keeps no transcripts, so none is given; the voice's
// language is (a talker speaking on keeps to one).
void writeItemsCsv(const std::vector<PreparedSection>& sections, const std::string& corpusDir, const fs::path& path) {
  const std::map<std::string, std::string> languages = speechLanguages(corpusDir);
  // The ten headings must stay in the order of the fields put together in the loop below.
  std::string text = csvLine({"item", "section", "condition", "input_snr_db", "noise_kind", "voice", "full_band",
                              "transcript", "seconds", "language"});
  for (const PreparedSection& section : sections) {
    for (std::size_t i = 0; i < section.facts.size(); ++i) {
      const ItemFacts& item = section.facts[i];
      // A speech file the manifest does not list as speech gets an empty language instead of
      // stopping the run.
      const auto language = languages.find(section.speechPaths[i]);
      // Clean items leave SNR and noise kind empty, so that no number suggests a noise that is not
      // there.
      text += csvLine({fs::path(section.inputPaths[i]).stem().string(), section.key, conditionOf(item),
                       item.clean ? "" : shortNumber(item.snrDb), item.clean ? "" : item.noiseKind, item.voice,
                       item.fullBandVoice ? "1" : "0", "", shortNumber(item.seconds),
                       language == languages.end() ? "" : language->second});
    }
  }
  writeText(path, text);
}

// The systems that ran, the engines first, and where their outputs are.
void writeSystemsCsv(const std::vector<RanSystem>& systems, double audioSeconds, const fs::path& path) {
  std::string text = csvLine({"system", "folder", "threads", "processing_seconds", "audio_seconds"});
  for (const RanSystem& system : systems) {
    text += csvLine({system.name, system.folder, system.threads > 0 ? std::to_string(system.threads) : "",
                     shortNumber(system.seconds), shortNumber(audioSeconds)});
  }
  writeText(path, text);
}

// Every item's scores, a row per item and system, for a closer look than the
// table's means (and the means of any first N items, which are the items of
// a run with --items N).
void writeItemScores(const PreparedSection& section, const std::vector<SystemScores>& systems, const fs::path& path) {
  std::ofstream file(path);
  file << "item\tcondition\tnoise_kind\tvoice\tsystem\tsi_sdr_db\timprovement_db\thigh_share\t"
          "under_voice_db\tin_pauses_db\tjoin_steps_db\tmid_chunk_steps_db\n";
  for (std::size_t i = 0; i < section.facts.size(); ++i) {
    const ItemFacts& item = section.facts[i];
    const std::string condition = conditionOf(item);
    for (const SystemScores& system : systems) {
      const ItemScore& score = system.items[i];
      // Joined by commas, since tabs part the columns; an empty list leaves an empty cell.
      const auto listed = [](const std::vector<double>& values) {
        std::string text;
        for (double value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
        return text;
      };
      // The improvement is the output's SI-SDR less the input's: 12 dB from an input of 5 dB gives
      // 7.
      file << fs::path(section.inputPaths[i]).stem().string() << '\t' << condition << '\t' << item.noiseKind << '\t'
           << item.voice << '\t' << system.name << '\t' << score.siSdrDb << '\t' << score.siSdrDb - item.input.siSdrDb
           << '\t' << score.highShare << '\t' << optionalText(score.residual.underVoiceDb) << '\t'
           << optionalText(score.residual.inPausesDb) << '\t' << listed(score.residual.joinStepsDb) << '\t'
           << listed(score.residual.midChunkStepsDb) << '\n';
    }
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

EvaluationReport runEvaluation(const EvaluationOptions& options, const Say& say) {
  // Made absolute so that the item and output paths handed to other programs do not depend on the
  // directory those run in.
  const fs::path workDir = fs::absolute(options.workDir);
  EvaluationReport report;
  // Asked before the items are made, so that a peer that cannot run is known early; its notes
  // therefore come before those about tables.
  const std::vector<System> pythonPeerRuns = pythonPeerSystems(options, workDir, report.notes);
  std::vector<PreparedSection> sections;
  // An item count of 0 switches a table off without a note; a note is written only for a table
  // that was wanted but lacks its recordings.
  if (options.realVoices.itemCount > 0) {
    const std::string missing = realVoiceTableMissing(options.corpusDir);
    if (missing.empty()) sections.push_back(realVoiceSection(options, workDir / "items"));
    else report.notes.push_back("Real voices left out: " + missing + ".");
  }
  if (options.colouredNoise.itemCount > 0) {
    const std::string missing = realVoiceTableMissing(options.corpusDir, RealVoiceNoise::coloured);
    if (missing.empty()) sections.push_back(colouredNoiseSection(options, workDir / "items"));
    else report.notes.push_back("Real voices in coloured noise left out: " + missing + ".");
  }
  if (options.otherGenerators.itemCount > 0) {
    const std::string missing = realVoiceTableMissing(options.corpusDir, RealVoiceNoise::otherGenerators);
    if (missing.empty()) sections.push_back(otherGeneratorSection(options, workDir / "items"));
    else report.notes.push_back("Real voices in noise of other generators left out: " + missing + ".");
  }
  if (options.syntheticVoices.itemCount > 0) sections.push_back(syntheticSection(options, workDir / "items"));
  // Said before the long runs begin, so a person can stop and mend the setup; the same notes go
  // back in the report.
  for (const std::string& note : report.notes) say(note);
  if (sections.empty()) throw std::runtime_error("no table to score: " + report.notes.back());
  for (const PreparedSection& section : sections) {
    say(section.report.title + ": " + std::to_string(section.report.items) + " items, " +
        secondsText(section.report.audioSeconds) + " of audio, in " + (workDir / "items").string());
  }

  // Written before the systems run, so it is there even if one of them fails.
  writeItemsCsv(sections, options.corpusDir, workDir / "items.csv");

  std::vector<RanSystem> engines;
  for (const System& engine : engineSystems(options, workDir)) engines.push_back(runAndScore(engine, sections, workDir, say));
  std::vector<RanSystem> peers;
  // The filter takes part twice, once with no options given and once with the settings its column
  // name spells out.
  peers.push_back(runAndScore(afftdnSystem("afftdn", options.ffmpeg, "", options.jobs), sections, workDir, say));
  peers.push_back(
      runAndScore(afftdnSystem("afftdn nr=30:nf=-40:tn=1", options.ffmpeg, "nr=30:nf=-40:tn=1", options.jobs), sections, workDir, say));
  for (const System& peer : pythonPeerRuns) peers.push_back(runAndScore(peer, sections, workDir, say));
  // A joined copy for systems.csv, engines first. The two lists stay apart because the tables
  // below want them in another order.
  std::vector<RanSystem> ran = engines;
  ran.insert(ran.end(), peers.begin(), peers.end());
  double audioSeconds = 0;
  for (const PreparedSection& section : sections) audioSeconds += section.report.audioSeconds;
  writeSystemsCsv(ran, audioSeconds, workDir / "systems.csv");

  for (std::size_t s = 0; s < sections.size(); ++s) {
    // Table order differs from running order: the untouched input first, then the peers, and the
    // engines last.
    std::vector<SystemScores> systems{unprocessed(sections[s])};
    for (const RanSystem& peer : peers) systems.push_back(peer.scores[s]);
    for (const RanSystem& engine : engines) systems.push_back(engine.scores[s]);
    // A copy, as the prepared section is still needed for its summary, facts and paths; the copy
    // is moved into the report once its table is filled.
    SectionReport section = sections[s].report;
    section.table = sections[s].summary(sections[s].facts, systems);
    writeItemScores(sections[s], systems, workDir / sections[s].scoresFile);
    report.sections.push_back(std::move(section));
  }
  return report;
}
