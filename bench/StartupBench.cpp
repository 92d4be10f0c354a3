// How fast the engine answers the host's quick commands, as the host runs it:
// the engine binary as a child, timed from spawn to exit (or to an event).
//
//   - `probe` of a generated 10 s clip beside `ffprobe -v error` on the same
//     file, interleaved, median of 20 runs each, and their ratio;
//   - `mix --export audio` of the clip's 10 s of work files, median of 10;
//   - `process` from spawn to its first event, median of 20 (each run is
//     stopped there with SIGTERM);
//   - with --weights, `process` of a 1 s clip from its "load" stage to its first
//     progress event: loading the enhancement core and the weights, median of 3.
//
//   quietlark_bench_startup --engine PATH [--weights FILE] [--dir DIR]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ChildRun.h"
#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/Events.h"
#include "engine/protocol/MediaTool.h"
#include "engine/protocol/WorkFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr int kQuickRuns = 20;
constexpr int kMixRuns = 10;
constexpr int kLoadRuns = 3;

void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  const auto result = bench::runChild(arguments, {}, [](const std::string&, double) {});
  if (result.exitStatus != 0) throw std::runtime_error("ffmpeg could not make " + arguments.back());
}

// A clip as a host would hand it over: a picture and AAC sound, 10 s.
std::string makeClip(const fs::path& dir, int seconds, const std::string& name) {
  const std::string clip = (dir / name).string();
  const std::string duration = ":duration=" + std::to_string(seconds);
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25" + duration, "-f", "lavfi", "-i",
          "sine=frequency=220:sample_rate=48000" + duration, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
          "-shortest", fileArgument(clip)});
  return clip;
}

// What `process` would have left in the work directory for the clip at speed 1.
void makeWorkFiles(const fs::path& work, int seconds) {
  fs::create_directories(work);
  for (const char* name : {originalWavName, afterWavName}) {
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
            "1", "-c:a", "pcm_f32le", fileArgument(workFilePath(work.string(), name))});
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall seconds of one run that must succeed; each event goes to `onEvent`.
double timedRun(const std::vector<std::string>& argv,
                const std::function<void(const EngineEvent&, double)>& onEvent = nullptr) {
  const auto result = bench::runChild(argv, {}, [&](const std::string& line, double at) {
    const std::optional<EngineEvent> event = readEventLine(line);
    if (onEvent && event) onEvent(*event, at);
  });
  if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
  return result.seconds;
}

void probeAgainstFfprobe(const std::string& engine, const std::string& clip) {
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int run = 0; run < kQuickRuns; ++run) {
    EngineCall call;
    call.command = commandWord::probe;
    call.input = clip;
    ours.push_back(timedRun(engineCommand(engine, call)));
    theirs.push_back(timedRun({kFfprobe, "-v", "error", clip}));
  }
  std::printf("  probe, 10 s clip:                 engine %.3f s, ffprobe -v error %.3f s, ratio %.2f (median of %d)\n",
              median(ours), median(theirs), median(ours) / median(theirs), kQuickRuns);
}

void mixToAudio(const std::string& engine, const std::string& clip, const fs::path& work) {
  EngineCall call;
  call.command = commandWord::mix;
  call.input = clip;
  call.workDir = work.string();
  call.exportKind = exportWord::audio;
  std::vector<double> times;
  for (int run = 0; run < kMixRuns; ++run) {
    std::string output;
    times.push_back(timedRun(engineCommand(engine, call), [&](const EngineEvent& event, double) {
      if (const auto* done = std::get_if<DoneEvent>(&event)) output = done->output.value_or("");
    }));
    fs::remove(output);  // the next run writes the same name, not a numbered one
  }
  std::printf("  mix --export audio, 10 s:         %.3f s (median of %d)\n", median(times), kMixRuns);
}

void processToFirstEvent(const std::string& engine, const std::string& clip, const fs::path& dir) {
  EngineCall call;
  call.command = commandWord::process;
  call.input = clip;
  call.workDir = (dir / "first-event").string();
  call.weights = "unused";
  std::vector<double> times;
  for (int run = 0; run < kQuickRuns; ++run) {
    double first = -1;
    bench::runChild(
        engineCommand(engine, call), {},
        [&](const std::string&, double at) {
          if (first < 0) first = at;
        },
        [](const std::string&) { return true; });
    times.push_back(first);
  }
  std::printf("  process, spawn to first event:    %.3f s (median of %d)\n", median(times), kQuickRuns);
}

void loadStage(const std::string& engine, const std::string& weights, const fs::path& dir) {
  const std::string clip = makeClip(dir, 1, "one-second.mp4");
  EngineCall call;
  call.command = commandWord::process;
  call.input = clip;
  call.workDir = (dir / "load").string();
  call.exportKind = exportWord::none;
  call.weights = weights;
  std::vector<double> times;
  for (int run = 0; run < kLoadRuns; ++run) {
    double loadStart = -1;
    double firstProgress = -1;
    timedRun(engineCommand(engine, call), [&](const EngineEvent& event, double at) {
      const auto* stage = std::get_if<StageEvent>(&event);
      if (stage && stage->stage == std::string(stageName::load)) loadStart = at;
      if (std::holds_alternative<ProgressEvent>(event) && firstProgress < 0) firstProgress = at;
    });
    times.push_back(firstProgress - loadStart);
  }
  std::printf("  process, load stage:              %.3f s to its first progress event (median of %d)\n",
              median(times), kLoadRuns);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string engine = bench::stringOption(argc, argv, "--engine");
  const std::string weights = bench::stringOption(argc, argv, "--weights");
  if (engine.empty()) {
    std::fprintf(stderr, "usage: quietlark_bench_startup --engine PATH [--weights FILE] [--dir DIR]\n");
    return 2;
  }
  const std::string dirOption = bench::stringOption(argc, argv, "--dir");
  const fs::path dir = dirOption.empty() ? fs::temp_directory_path() / "quietlark-bench-startup" : fs::path(dirOption);
  fs::create_directories(dir);
  const std::string clip = makeClip(dir, 10, "clip.mp4");
  makeWorkFiles(dir / "work", 10);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::printf("start-up of the engine's commands\n");
  probeAgainstFfprobe(engine, clip);
  mixToAudio(engine, clip, dir / "work");
  processToFirstEvent(engine, clip, dir);
  if (!weights.empty()) loadStage(engine, weights, dir);
  if (dirOption.empty()) fs::remove_all(dir);
  return 0;
}
