// The engine's whole `process` job on generated clips, as the host runs it: the
// engine binary as a child, its event lines timed as they arrive. Prints the
// time of each stage, the real-time factor (processing seconds per second of
// audio) and the peak resident memory of the child, for each clip length, so
// that memory growing with the number of chunks shows as a growing figure.
//
//   quietlark_bench_process --engine PATH --weights FILE [--threads N|default]
//                           [--seconds 15,60] [--dir DIR] [--label TEXT] [--mix]
//
// --threads N reaches the engine as OMP_NUM_THREADS; "default" (or no
// --threads) leaves the engine to choose, as it does for a user. Each clip's
// line names the device text of the engine's first progress event, which
// gives the count it ran with. --label adds one "summary" line per clip for a
// script to collect. --mix then runs `mix` on each clip's work files and
// prints its peak resident memory too.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ChildRun.h"
#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/Events.h"
#include "engine/protocol/MediaTool.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> secondsList(const std::string& text) {
  std::vector<int> result;
  std::stringstream in(text.empty() ? "15,60" : text);
  for (std::string item; std::getline(in, item, ',');) result.push_back(std::max(1, std::stoi(item)));
  return result;
}

// A tone under pink noise: content with energy in every band, so no part of the
// network runs on zeros (or on denormals) unlike with real speech.
fs::path makeClip(const fs::path& dir, int seconds) {
  const fs::path clip = dir / ("clip" + std::to_string(seconds) + "s.wav");
  const std::string duration = ":duration=" + std::to_string(seconds);
  const auto result = bench::runChild(
      {ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "sine=frequency=220:sample_rate=48000" + duration, "-f", "lavfi", "-i",
       "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000" + duration, "-filter_complex",
       "amix=inputs=2:normalize=0", "-ac", "1", "-c:a", "pcm_s16le", fileArgument(clip.string())},
      {}, [](const std::string&, double) {});
  if (result.exitStatus != 0) throw std::runtime_error("ffmpeg could not make " + clip.string());
  return clip;
}

// A directory of this run's own: two runs on one machine (two worktrees'
// benchmarks) would otherwise write and remove each other's clips.
fs::path privateTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "quietlark-bench-process-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory in " + pattern);
  return pattern;
}

// When each kind of event first and last arrived, in seconds from the start.
struct Timeline {
  std::map<std::string, double> stageStart;  // by stageName: extract, load, export
  double firstChunkStart = -1;               // the "done": 0 progress event
  double lastChunkEnd = -1;
  long chunks = 0;
  std::string device;  // of the first clean-stage progress event
  std::string failure;
};

void record(Timeline& t, const std::string& line, double at) {
  const std::optional<EngineEvent> event = readEventLine(line);
  if (!event) return;
  if (const auto* stage = std::get_if<StageEvent>(&*event)) t.stageStart[stage->stage.value_or("")] = at;
  if (std::holds_alternative<ErrorEvent>(*event)) t.failure = line;
  const auto* progress = std::get_if<ProgressEvent>(&*event);
  if (progress && progress->stage == std::string(stageName::clean)) {
    if (progress->done.value_or(0) == 0) {
      t.firstChunkStart = at;
      t.device = progress->device.value_or("");
    }
    t.lastChunkEnd = at;
    t.chunks = static_cast<long>(progress->total.value_or(0));
  }
}

struct RunSettings {
  std::string engine, weights;
  fs::path dir;
  std::vector<std::string> environment;  // OMP_NUM_THREADS, or nothing for the engine's default
  std::string label;
  bool mix = false;
};

// `mix` of the work files `process` left, as the host runs it after a change
// of the ratio: its time and peak resident memory.
void runMix(const RunSettings& s, const fs::path& clip, const fs::path& work, int seconds) {
  std::string failure;
  EngineCall call;
  call.command = commandWord::mix;
  call.input = clip.string();
  call.workDir = work.string();
  call.mix = 0.5;
  call.exportKind = exportWord::audio;
  call.outputDir = work.string();
  const auto result = bench::runChild(engineCommand(s.engine, call), s.environment, [&](const std::string& line, double) {
    const std::optional<EngineEvent> event = readEventLine(line);
    if (event && std::holds_alternative<ErrorEvent>(*event)) failure = line;
  });
  if (result.exitStatus != 0 || !failure.empty()) {
    std::printf("  %3d s clip, mix: the engine failed (status %d) %s\n", seconds, result.exitStatus, failure.c_str());
    return;
  }
  std::printf("  %3d s clip, mix: total %7.2f s | peak resident %.0f MiB\n", seconds, result.seconds,
              static_cast<double>(result.peakResidentKiB) / 1024.0);
  std::fflush(stdout);
}

void runOnce(const RunSettings& s, int seconds) {
  const fs::path clip = makeClip(s.dir, seconds);
  const fs::path work = s.dir / ("work" + std::to_string(seconds));
  Timeline t;
  EngineCall call;
  call.command = commandWord::process;
  call.input = clip.string();
  call.workDir = work.string();
  call.exportKind = exportWord::audio;
  call.weights = s.weights;
  const auto result = bench::runChild(engineCommand(s.engine, call), s.environment,
                                      [&](const std::string& line, double at) { record(t, line, at); });
  if (result.exitStatus != 0 || !t.failure.empty()) {
    std::printf("  %3d s clip: the engine failed (status %d) %s\n", seconds, result.exitStatus, t.failure.c_str());
    return;
  }
  const double enhance = t.lastChunkEnd - t.firstChunkStart;
  std::printf("  %3d s clip, %3ld chunks: total %7.2f s, real-time factor %.3f | extract %.2f s, load %.2f s, "
              "enhance %.2f s (%.3f s per chunk, factor %.3f), export %.2f s | peak resident %.0f MiB | %s\n",
              seconds, t.chunks, result.seconds, result.seconds / seconds,
              t.stageStart[stageName::load] - t.stageStart[stageName::extract], t.firstChunkStart - t.stageStart[stageName::load], enhance,
              enhance / static_cast<double>(std::max(1L, t.chunks)), enhance / seconds,
              result.seconds - t.stageStart[stageName::exporting], static_cast<double>(result.peakResidentKiB) / 1024.0,
              t.device.c_str());
  if (!s.label.empty()) {
    std::printf("summary: %s | %d s | real-time factor %.3f | %.3f s per chunk | %s\n", s.label.c_str(), seconds,
                result.seconds / seconds, enhance / static_cast<double>(std::max(1L, t.chunks)), t.device.c_str());
  }
  std::fflush(stdout);
  if (s.mix) runMix(s, clip, work, seconds);
  // A clip of an hour leaves over a gigabyte of work files.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::remove(clip, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string engine = bench::stringOption(argc, argv, "--engine");
  const std::string weights = bench::stringOption(argc, argv, "--weights");
  if (engine.empty() || weights.empty()) {
    std::fprintf(stderr, "usage: quietlark_bench_process --engine PATH --weights FILE [--threads N|default] "
                         "[--seconds 15,60] [--dir DIR] [--label TEXT]\n");
    return 2;
  }
  const std::string threads = bench::stringOption(argc, argv, "--threads");
  const bool engineDefault = threads.empty() || threads == "default";
  const std::string dirOption = bench::stringOption(argc, argv, "--dir");
  const RunSettings settings{
      engine, weights,
      dirOption.empty() ? privateTemporaryDirectory() : fs::path(dirOption),
      engineDefault ? std::vector<std::string>{}
                    : std::vector<std::string>{"OMP_NUM_THREADS=" + std::to_string(bench::threadsOption(argc, argv))},
      bench::stringOption(argc, argv, "--label"), bench::flagOption(argc, argv, "--mix")};
  fs::create_directories(settings.dir);
  std::printf("process on generated clips, engine threads %s\n",
              engineDefault ? "its default" : std::to_string(bench::threadsOption(argc, argv)).c_str());
  std::fflush(stdout);
  for (const int seconds : secondsList(bench::stringOption(argc, argv, "--seconds"))) runOnce(settings, seconds);
  if (dirOption.empty()) fs::remove_all(settings.dir);
  return 0;
}
