/*
 * Runs the process command end to end with a small set of generated weights and checks the
 * sequence of events, the work files and the exported result. A normal run extracts the sound to
 * original.wav, writes before.wav if the speed changes, loads the network, enhances chunk by chunk
 * into after.wav and then exports. Since the stages come in that order, the files present after a
 * failed or terminated run show how far it got. Many inputs are WAV files of an exact sample
 * count, so that lengths can be compared without tolerance.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/network/NetworkTestSupport.h"
#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"
#include "engine/media/EngineRuns.h"
#include "engine/pipeline/WavFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using enginetest::EngineRun;
using enginetest::outline;
using enginetest::runEngine;
using enginetest::tinyWeights;
using nlohmann::json;
using testsupport::CommandResult;
using testsupport::TempDir;

// Adds the input, work directory and tiny weights that most runs share. Tests that need other
// weights call runEngine directly.
EngineRun process(const std::string& input, const std::string& workDir,
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> arguments = {"process", "--input",   input,        "--work-dir",
                                        workDir,   "--weights", tinyWeights()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return runEngine(arguments);
}

// Comparing the set of keys catches both a missing field and an unexpected one, whatever the
// values are.
std::set<std::string> keys(const json& event) {
  std::set<std::string> names;
  for (const auto& item : event.items()) names.insert(item.key());
  return names;
}

// Speech-band tone with noise over a test picture: 1.5 s, two chunks.
void makeVideo(const std::string& path, double seconds = 1.5) {
  const std::string duration = std::to_string(seconds);
  testsupport::makeMedia(
      {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + duration, "-f",
       "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + duration, "-c:v", "libx264",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
}

// A mono float WAV input of exactly `count` samples at 48000 Hz.
void makeExactWav(const std::string& path, std::size_t count) {
  // The samples are already mono at 48000 Hz, so extraction has no reason to change their number,
  // and tests can expect the same count in original.wav.
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  }
  writeMonoWav(samples, path);
}

// Counts by reading the whole file, so it also shows that the file can be read as a mono WAV.
std::size_t sampleCount(const std::string& path) { return readMonoWav(path).size(); }

// Checks the progress of the enhancement: one event before the first chunk and one after each, so
// total + 1 in all. For two chunks these are 0/2, 1/2 and 2/2.
void expectCleanProgress(const std::vector<json>& events, std::int64_t total) {
  std::vector<json> clean;
  for (const json& event : events) {
    if (event.at("event") == "progress" && event.at("stage") == "clean") clean.push_back(event);
  }
  // Stops here on a mismatch, because clean[0] and clean.back() need the events to exist.
  ASSERT_EQ(clean.size(), static_cast<std::size_t>(total + 1));
  // Only the first event names the device. Its eta is null because no chunk has been finished yet
  // from which a time could be estimated.
  EXPECT_EQ(keys(clean[0]),
            (std::set<std::string>{"device", "done", "eta", "event", "stage", "total"}));
  EXPECT_TRUE(clean[0].at("eta").is_null());
  EXPECT_EQ(clean[0].at("device"), "cpu (libtorch, 2 threads)");  // OMP_NUM_THREADS=2
  // From the first finished chunk on, eta is a number that is never negative, and the device is no
  // longer repeated.
  for (std::size_t i = 1; i < clean.size(); ++i) {
    EXPECT_EQ(keys(clean[i]), (std::set<std::string>{"done", "eta", "event", "stage", "total"}));
    EXPECT_TRUE(clean[i].at("eta").is_number());
    EXPECT_GE(clean[i].at("eta").get<double>(), 0.0);
  }
  // With all chunks done, nothing remains, so the last estimate must be exactly zero.
  EXPECT_EQ(clean.back().at("eta").get<double>(), 0.0);
}

TEST(Process, VideoAtSpeedOneGivesTheSpecifiedEventsAndAVideoNextToTheInput) {
  TempDir dir;
  const std::string input = dir.file("talk.mp4");
  makeVideo(input);
  const std::string work = dir.file("W");
  const EngineRun run = process(input, work);

  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  // The full order matters to a host that follows the run: extraction comes before loading, and
  // the export starts after the last chunk. There is no speed stage, as the speed is 1.
  EXPECT_EQ(outline(run.events),
            (std::vector<std::string>{"info", "stage:extract", "stage:load", "progress:clean:0/2",
                                      "progress:clean:1/2", "progress:clean:2/2", "stage:export",
                                      "progress:export", "done"}));
  const json& info = run.events.front();
  // An exact set of keys, so a field added to the event has to be added here too.
  EXPECT_EQ(keys(info),
            (std::set<std::string>{"duration", "event", "export", "has_video", "out_duration"}));
  EXPECT_EQ(info.at("export"), "video");
  EXPECT_EQ(info.at("has_video"), true);
  EXPECT_NEAR(info.at("duration").get<double>(), 1.5, 0.1);
  // At speed 1 the output lasts as long as the input, with no tolerance beyond floating-point
  // rounding.
  EXPECT_DOUBLE_EQ(info.at("out_duration").get<double>(), info.at("duration").get<double>());
  expectCleanProgress(run.events, 2);

  const json& done = run.events.back();
  EXPECT_EQ(keys(done), (std::set<std::string>{"after", "before", "event", "output"}));
  EXPECT_EQ(done.at("output"), dir.file("talk_quietlark.mp4"));
  EXPECT_EQ(done.at("before"), work + "/original.wav");
  EXPECT_EQ(done.at("after"), work + "/after.wav");
  EXPECT_TRUE(fs::exists(dir.file("talk_quietlark.mp4")));
  // before.wav belongs to runs that change the speed; here the dry track is original.wav itself,
  // as the done event says.
  EXPECT_FALSE(fs::exists(work + "/before.wav"));
  EXPECT_FALSE(fs::exists(work + "/clean_stereo.wav"));
  // The network works in chunks, but the joined result must have the length of its input, without
  // padding or a lost tail.
  EXPECT_EQ(sampleCount(work + "/after.wav"), sampleCount(work + "/original.wav"));
  // Also catches NaN, since both comparisons are false for it.
  for (float sample : readMonoWav(work + "/after.wav"))
    ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f);
}

TEST(Process, VideoAtSpeedOneAndAHalfAddsTheSpeedStageAndTagsTheOutput) {
  TempDir dir;
  const std::string input = dir.file("talk.mp4");
  makeVideo(input, 2.0);
  const std::string work = dir.file("W");
  const EngineRun run = process(input, work, {"--speed", "1.5"});

  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  const std::size_t original = sampleCount(work + "/original.wav");
  // Works out the expected length the way the engine should: divided by the speed and rounded to
  // the nearest whole sample. Two seconds are about 96000 samples, which gives about 64000, inside
  // the range checked below.
  const auto target = static_cast<std::size_t>(std::nearbyint(static_cast<double>(original) / 1.5));
  // Two seconds at 1.5 times the speed: longer than one chunk, short enough
  // for two.
  ASSERT_GT(target, 60000u);
  ASSERT_LE(target, 105000u);
  // The speed stage sits between extraction and loading, since the network enhances the sound at
  // its new speed. The chunk total therefore follows from the shortened track.
  const std::vector<std::string> expected = {"info",
                                             "stage:extract",
                                             "stage:speed",
                                             "stage:load",
                                             "progress:clean:0/2",
                                             "progress:clean:1/2",
                                             "progress:clean:2/2",
                                             "stage:export",
                                             "progress:export",
                                             "done"};
  EXPECT_EQ(outline(run.events), expected);
  // Both durations come from the same run, so their ratio must hold almost exactly, whatever
  // length ffmpeg reports for the clip.
  EXPECT_NEAR(run.events.front().at("out_duration").get<double>(),
              run.events.front().at("duration").get<double>() / 1.5, 1e-9);

  const json& done = run.events.back();
  EXPECT_EQ(done.at("output"), dir.file("talk_quietlark_1.5x.mp4"));
  // With a changed speed the track to compare against is before.wav, which has the same length as
  // after.wav; original.wav keeps the old speed.
  EXPECT_EQ(done.at("before"), work + "/before.wav");
  EXPECT_TRUE(fs::exists(dir.file("talk_quietlark_1.5x.mp4")));
  EXPECT_EQ(sampleCount(work + "/before.wav"), target);
  EXPECT_EQ(sampleCount(work + "/after.wav"), target);
}

TEST(Process, TargetLengthAtSpeedTwoRoundsTiesToEven) {
  // 96001 / 2 = 48000.5 goes down to the even 48000; 96003 / 2 = 48001.5 up to 48002.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{96001, 48000}, {96003, 48002}};
  // The first case tells this rounding from halves going up, which would give 48001. The second
  // tells it from cutting off the fraction, which would give 48001 instead of 48002.
  for (const auto& [extracted, target] : cases) {
    TempDir dir;
    const std::string input = dir.file("tone.wav");
    // The exact count is what puts the quotient on a half; a clip through a lossy codec could come
    // out a few samples off.
    makeExactWav(input, extracted);
    const std::string work = dir.file("W");
    const EngineRun run = process(input, work, {"--speed", "2", "--export", "none"});

    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(sampleCount(work + "/original.wav"), extracted);
    EXPECT_EQ(sampleCount(work + "/before.wav"), target) << extracted;
    EXPECT_EQ(sampleCount(work + "/after.wav"), target) << extracted;
  }
}

// The given speed is 0.0000005 above 1, half the allowed distance. The run must look like one at
// speed 1, with no speed stage and no before.wav.
TEST(Process, SpeedWithinAMillionthOfOneIsNoSpeedChange) {
  TempDir dir;
  const std::string input = dir.file("tone.wav");
  makeExactWav(input, 30000);
  const std::string work = dir.file("W");
  const EngineRun run = process(input, work, {"--speed", "1.0000005", "--export", "none"});

  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  // The sample count alone couldn't show this: 30000 / 1.0000005 is about 29999.985, which rounds
  // to 30000 as well. The absent speed stage is the real evidence.
  EXPECT_EQ(outline(run.events),
            (std::vector<std::string>{"info", "stage:extract", "stage:load", "progress:clean:0/1",
                                      "progress:clean:1/1", "done"}));
  EXPECT_EQ(run.events.back().at("before"), work + "/original.wav");
  EXPECT_FALSE(fs::exists(work + "/before.wav"));
  EXPECT_EQ(sampleCount(work + "/after.wav"), 30000u);
}

TEST(Process, ExportNoneWritesOnlyTheWorkFiles) {
  TempDir dir;
  const std::string input = dir.file("talk.mp4");
  // Half a second is about 24000 samples, so the whole clip fits into one chunk and the progress
  // runs from 0/1 to 1/1.
  makeVideo(input, 0.5);
  const std::string work = dir.file("W");
  const EngineRun run = process(input, work, {"--export", "none"});

  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  EXPECT_EQ(outline(run.events),
            (std::vector<std::string>{"info", "stage:extract", "stage:load", "progress:clean:0/1",
                                      "progress:clean:1/1", "done"}));
  EXPECT_EQ(run.events.front().at("export"), "none");
  const json& done = run.events.back();
  // Without an export there is no "output" key at all, rather than an empty one.
  EXPECT_EQ(keys(done), (std::set<std::string>{"after", "before", "event"}));
  EXPECT_TRUE(fs::exists(work + "/after.wav"));
  // Lists the input's folder, where an export would go by default, to show that the clip and the
  // work directory are still alone in it.
  std::set<std::string> inputDir;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    inputDir.insert(entry.path().filename());
  EXPECT_EQ(inputDir, (std::set<std::string>{"W", "talk.mp4"}));
}

TEST(Process, InputWithoutPictureIsExportedAsAudio) {
  TempDir dir;
  const std::string input = dir.file("voice.m4a");
  // The source is at 44100 Hz, so a result at 48000 Hz shows that the sound was resampled on the
  // way.
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=0.8",
                          "-c:a", "aac", input});
  const EngineRun run = process(input, dir.file("W"), {"--export", "video"});

  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  // The request was for video. The info event reports the export that is really made, so a host
  // knows early that a WAV will come.
  EXPECT_EQ(run.events.front().at("export"), "audio");
  EXPECT_EQ(run.events.front().at("has_video"), false);
  const std::string output = run.events.back().at("output");
  EXPECT_EQ(output, dir.file("voice_quietlark.wav"));
  // A stereo 48000 Hz WAV: ffmpeg says so when it reads it back.
  const CommandResult described =
      testsupport::runCommand({"/usr/bin/ffmpeg", "-hide_banner", "-i", output});
  // Given no output file, ffmpeg prints what it found on standard error and ends with a failure
  // status, so the text is checked and the status is not.
  EXPECT_NE(described.err.find("48000 Hz, stereo"), std::string::npos) << described.err;
}

TEST(Process, WeightsWithoutTheSafetensorsExtensionFailAfterTheLoadStage) {
  // The second value is the text between the parentheses of the error as well as its name, because
  // the detail is the core's own description, passed on unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"model.bin", "unknownExtension(\"bin\")"},
      {"", "unknownExtension(\"\")"},
  };
  TempDir dir;
  const std::string input = dir.file("tone.wav");
  makeExactWav(input, 4800);
  for (const auto& [weights, detail] : cases) {
    // Both cases use the same work directory, so neither may leave an after.wav behind.
    const std::string work = dir.file("W");
    const EngineRun run = runEngine({"process", "--input", input, "--work-dir", work, "--weights",
                                     weights, "--export", "none"});
    EXPECT_EQ(run.result.status, 1);
    // The extension is judged when the weights are loaded, not when the command line is read, so
    // the sound has been extracted by then and original.wav remains.
    EXPECT_EQ(outline(run.events),
              (std::vector<std::string>{"info", "stage:extract", "stage:load", "error"}));
    // back() below needs at least one event, and outline's check above doesn't stop the test.
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().at("code"), "unexpected");
    EXPECT_EQ(run.events.back().at("detail"), detail);
    EXPECT_TRUE(fs::exists(work + "/original.wav"));
    EXPECT_FALSE(fs::exists(work + "/after.wav"));
  }
}

// A file of another network: the first weight of the network that the file
// lacks ends the run as an error event at load, before any chunk, not as a
// crash the host cannot read.
TEST(Process, WeightsLackingAKeyEndWithAnErrorNamingItAndKeepTheWorkFiles) {
  TempDir dir;
  const std::string missing = "TSMamba.9.time_mamba.output_proj.bias";
  // A full set of generated weights for 30 blocks, so the key taken out below is the only thing
  // wrong with the file.
  TensorMap weights = generateWeights(nettest::smallConfig(/*blocks=*/30), /*seed=*/7);
  // erase returns how many entries it removed. Without this check a renamed key would leave the
  // file complete, and the test would fail later for a reason hard to see.
  ASSERT_EQ(weights.erase(missing), 1u);
  const std::string incomplete = dir.file("incomplete.safetensors");
  writeSafetensors(incomplete, weights);
  const std::string input = dir.file("tone.wav");
  makeExactWav(input, 70000);
  const std::string work = dir.file("W");
  const EngineRun run = runEngine({"process", "--input", input, "--work-dir", work, "--weights",
                                   incomplete, "--speed", "2"});

  EXPECT_EQ(run.result.status, 1) << run.result.err;
  // No progress event appears: the missing weight is found while loading, before the first chunk
  // is announced.
  EXPECT_EQ(outline(run.events), (std::vector<std::string>{"info", "stage:extract", "stage:speed",
                                                           "stage:load", "error"}));
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), (json{{"event", "error"}, {"code", "unexpected"}, {"detail", "missing weight " + missing}}));
  // Both earlier stages have finished, so their files stay: 70000 samples extracted and 70000 / 2
  // = 35000 at the new speed.
  EXPECT_EQ(sampleCount(work + "/original.wav"), 70000u);
  EXPECT_EQ(sampleCount(work + "/before.wav"), 35000u);
  EXPECT_FALSE(fs::exists(work + "/after.wav"));
}

TEST(Process, AnAudioStreamWithoutSamplesFailsBeforeTheNetworkIsLoaded) {
  TempDir dir;
  // A picture with an audio stream that holds no frame at all.
  const std::string silentVideo = dir.file("no_frames.mkv");
  testsupport::makeMedia(
      {"-f",        "lavfi",   "-i",   "testsrc2=size=160x120:rate=25:duration=1",
       "-f",        "lavfi",   "-i",   "anullsrc=r=48000:cl=mono",
       "-map",      "0:v",     "-map", "1:a",
       "-c:v",      "libx264", "-c:a", "pcm_s16le",
       "-frames:a", "0",       "-t",   "1",
       silentVideo});
  // 40 samples played 100 times as fast round to none.
  const std::string blip = dir.file("blip.wav");
  // 40 / 100 = 0.4 samples rounds to 0. The input does have sound here; it is the speed change
  // that leaves nothing to enhance.
  makeExactWav(blip, 40);
  const std::vector<std::pair<std::string, std::string>> cases = {{silentVideo, "1"},
                                                                  {blip, "100"}};
  // The two cases run out of samples at different points, after extraction and after the speed
  // change, yet must end with the same error code.
  for (const auto& [input, speed] : cases) {
    const EngineRun run = process(input, dir.file("W"), {"--speed", speed});
    EXPECT_EQ(run.result.status, 1) << input;
    ASSERT_FALSE(run.events.empty());
    const json& error = run.events.back();
    EXPECT_EQ(error.at("event"), "error");
    EXPECT_EQ(error.at("code"), "no_audio") << error;
    // The detail has to contain the input's path, so a user can tell which file had no sound.
    EXPECT_NE(error.at("detail").get<std::string>().find(input), std::string::npos) << error;
    // Events without a stage, such as info and error, yield an empty text here instead of
    // throwing.
    for (const json& event : run.events) EXPECT_NE(event.value("stage", ""), "load") << input;
    EXPECT_TRUE(fs::exists(dir.file("W/original.wav")));
  }
}

// SIGTERM once the core is loading, and once the enhancement has begun: the
// core's threads, started by then, leave the signal to the handler's thread,
// so the engine still ends with status 143 rather than by the signal.
class ProcessTermination : public testing::TestWithParam<std::string> {};

TEST_P(ProcessTermination, ExitsWith143AndKeepsTheWorkFiles) {
  TempDir dir;
  const std::string input = dir.file("long.wav");
  // Two minutes: over a hundred chunks, far more than can finish before the
  // signal arrives.
  testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=200:sample_rate=48000:duration=120",
                          "-c:a", "pcm_f32le", input});
  const std::string work = dir.file("W");
  // Started in the background because the signal has to arrive while the engine is still working;
  // runEngine returns a finished run.
  testsupport::BackgroundProcess engine({testsupport::enginePath(), "process", "--input", input, "--work-dir",
                                         work, "--weights", tinyWeights(), "--export", "none"});
  // Waits for the text of this case in the engine's output, so the signal is tied to a known point
  // and not to a delay that depends on the machine.
  ASSERT_TRUE(engine.readUntil(GetParam()));
  engine.signal(SIGTERM);
  const CommandResult result = engine.finish();

  // The two checks belong together: no terminating signal means the engine exited by itself, and
  // 143 is 128 + 15, the number of SIGTERM, as shells report it.
  EXPECT_EQ(result.signal, 0) << "ended by the signal itself";
  EXPECT_EQ(result.status, 143) << result.out;
  // A terminated run ends without a closing event, neither done nor error, so a host has to
  // recognise it by its status.
  EXPECT_EQ(result.out.find("\"event\":\"done\""), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("\"event\":\"error\""), std::string::npos) << result.out;
  // All 5760000 samples are there: extraction was complete before either moment, while after.wav
  // is not written from a partial enhancement.
  EXPECT_EQ(sampleCount(work + "/original.wav"), 120u * 48000u);
  EXPECT_FALSE(fs::exists(work + "/after.wav"));
}

// The first text is the whole load event. The second is the start of the device field, which only
// the opening progress event of the enhancement carries, so it marks the time when the network is
// loaded and the chunks begin.
INSTANTIATE_TEST_SUITE_P(Moments, ProcessTermination,
                         testing::Values("{\"event\":\"stage\",\"stage\":\"load\"}",
                                         "\"device\":\"cpu (libtorch, "));

}  // namespace
