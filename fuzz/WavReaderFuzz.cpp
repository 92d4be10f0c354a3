// The work-file reader on any bytes: samples or "extract_failed", nothing else.
#include <cstddef>
#include <cstdint>

#include "engine/protocol/EngineError.h"
#include "engine/pipeline/WavFile.h"
#include "fuzz/FuzzCheck.h"

// The smallest file with samples: "RIFF" size "WAVE", then a data chunk
// header; a "fmt " body may overlap what follows it.
constexpr std::size_t kSmallestOverhead = 12 + 8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::vector<float> samples = monoWavSamples(data, size, "fuzz.wav");
    fuzzCheck(samples.size() * sizeof(float) + kSmallestOverhead <= size, "more samples than the file holds");
  } catch (const EngineError& error) {
    fuzzCheck(error.code == "extract_failed", "a WAV fault other than extract_failed");
  }
  return 0;
}
