// The audio path's own costs on a long recording: the work files written and
// read, the stereo result written, the blend. Prints seconds per call and how
// many times faster than real time each step is.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/pipeline/Media.h"
#include "engine/pipeline/WavFile.h"

namespace {

constexpr double sampleRate = 48000.0;

// Both rates use the median, so one slow call barely moves them. For 600 s of audio and 115.2 MB
// handled in a median of 0.05 s, it prints 12000x real time and 2304 MB/s.
void report(const char* step, const bench::Timing& timing, double seconds, double bytes) {
  std::printf("%-26s median %7.3f s  best %7.3f s  %6.0fx real time  %7.0f MB/s\n", step, timing.median,
              timing.best, seconds / timing.median, bytes / timing.median / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string minutesText = bench::stringOption(argc, argv, "--minutes");
  const double minutes = minutesText.empty() ? 10.0 : std::atof(minutesText.c_str());
  const std::string directoryText = bench::stringOption(argc, argv, "--dir");
  const std::filesystem::path directory =
      directoryText.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(directoryText);
  // The cast drops any fraction of a sample, so the duration below is taken back from the count.
  // The default 10 minutes give 28,800,000 samples.
  const auto count = static_cast<std::size_t>(minutes * 60.0 * sampleRate);
  const double seconds = static_cast<double>(count) / sampleRate;
  // Four bytes per float sample: 115.2 MB for 10 minutes.
  const double bytesPerTrack = 4.0 * seconds * sampleRate;

  std::vector<float> dry(count);
  std::vector<float> enhanced(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The wrap keeps the index exact as a float, which holds every integer only up to 2^24
    // (16,777,216), fewer than the default run's samples.
    dry[i] = 0.8f * std::sin(0.01f * static_cast<float>(i % 100000));
    enhanced[i] = 0.6f * std::sin(0.013f * static_cast<float>(i % 100000));
  }
  const std::string mono = (directory / "bench_after.wav").string();
  const std::string stereo = (directory / "bench_stereo.wav").string();
  std::printf("%.1f minutes of audio (%zu samples) in %s\n", minutes, count, directory.c_str());

  report("writeMonoWav", bench::timeCalls([&] { writeMonoWav(enhanced, mono); }), seconds, bytesPerTrack);
  // Reads the file the previous step left behind, so the write must come first.
  report("readMonoWav", bench::timeCalls([&] { readMonoWav(mono); }), seconds, bytesPerTrack);
  // Counts the two input tracks only, not the blended result.
  report("Media::mixTracks 0.5", bench::timeCalls([&] { Media::mixTracks(dry, enhanced, 0.5); }), seconds,
         2.0 * bytesPerTrack);
  // Counted as 6 bytes per input sample.
  report("Media::writeStereo", bench::timeCalls([&] { Media::writeStereo(dry, stereo); }), seconds, 1.5 * bytesPerTrack);

  std::filesystem::remove(mono);
  std::filesystem::remove(stereo);
  return 0;
}
