#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "corpus/Manifest.h"
#include "corpus/Random.h"

// Read speech fills its time, where a corpus of words and short phrases holds
// a word, then silence. `samples` of one talker speaking on: the files
// `nextFile` gives (the caller draws them from the talker's own), their
// silent ends cut, one after another with 0.1-0.3 s pauses, the first from a
// random point, until the crop is full (zeros after it when a few dozen files
// do not fill it). `firstPath`, when given, gets the first file's path.
// Throws as readClip when a file cannot be read.
std::vector<float> continuousSpeech(const std::function<const CorpusEntry&()>& nextFile, int64_t samples,
                                    Random& random, std::string* firstPath = nullptr);
