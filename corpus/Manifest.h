#pragma once

#include <string>
#include <vector>

// One audio file of a corpus, as its manifest row describes it.
struct CorpusEntry {
  std::string path;  // absolute, resolved against the corpus dir
  std::string kind;  // "speech", "noise" or "room" (a measured room impulse response)
  std::string source, language, voice, noiseKind, licence, split;
  double bandwidthHz = 0, seconds = 0;
};

// The manifest's name inside a corpus directory, and its columns in order.
inline constexpr const char* manifestFileName = "manifest.tsv";
inline constexpr const char* manifestHeader =
    "path\tkind\tsource\tlanguage\tvoice\tnoise_kind\tbandwidth_hz\tseconds\tlicence\tsplit";

// Speech recorded from a person, not made by a speech synthesiser. Real voices
// are what the model is for and what it is judged on.
bool isRealRecording(const CorpusEntry& entry);

// Noise recorded from the world, not made by the corpus builder (colours, hum,
// clicks, and babble files that mix synthesised voices in).
bool isRecordedNoise(const CorpusEntry& entry);

// Reads `corpusDir`/manifest.tsv: a header line, then one tab-separated row per
// audio file. Throws std::runtime_error naming the file and line on a malformed
// manifest (wrong header, wrong column count, a path that is absolute or leaves
// the corpus dir, an unknown kind or split, a number that is not positive).
std::vector<CorpusEntry> readManifest(const std::string& corpusDir);
