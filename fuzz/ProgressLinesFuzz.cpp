// ffmpeg's progress report as it arrives: any bytes, cut into reads anywhere.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/tool/ProgressReport.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // The runner reports progress only for a positive duration.
  double duration = provider.ConsumeFloatingPoint<double>();
  if (!(duration > 0)) duration = 1.0;
  const ProgressCallback check = [](double fraction) {
    fuzzCheck(fraction >= 0.0 && fraction <= 1.0, "a fraction outside [0, 1]");
  };
  std::string pending;
  while (provider.remaining_bytes() > 0) {
    pending += provider.ConsumeRandomLengthString();
    consumeProgressLines(pending, check, duration);
    fuzzCheck(pending.find('\n') == std::string::npos, "a complete line left unread");
  }
  return 0;
}
