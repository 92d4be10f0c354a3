// ffmpeg's report on an input, of any bytes: facts, "unreadable" or "no_audio".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/protocol/EngineError.h"
#include "engine/tool/Probe.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built from pointer and length, so NUL bytes stay in the report instead of ending it.
  const std::string report(reinterpret_cast<const char*>(data), size);
  try {
    const MediaFacts facts = parseProbeReport(report, "input.mp4");
    fuzzCheck(facts.hasAudio, "facts without sound");
    fuzzCheck(std::isfinite(facts.duration) && facts.duration >= 0, "a duration that is no length");
    // Without a video stream the fields must hold their neutral values: no codec, no bit rate and
    // 30 frames per second.
    fuzzCheck(facts.hasVideo || (facts.videoCodec.empty() && !facts.videoKbps && facts.fps == 30.0),
              "video fields without a video stream");
  } catch (const EngineError& error) {
    fuzzCheck(error.code == "unreadable" || error.code == "no_audio", "a probe fault of another code");
  }
  return 0;
}
