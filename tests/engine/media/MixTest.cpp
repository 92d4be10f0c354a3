/*
 * Exercises the mix command from work files to finished export. Tests write a dry and an enhanced
 * track into a work directory, make an input clip beside it, run the engine there and then check
 * three things: the events, the exit status and the exported file. Audio results are read back
 * with libsndfile and compared sample by sample, video results through ffprobe and a hash of the
 * picture stream. The work files have to be in place before the engine starts, since mix reads
 * them instead of producing them.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pipeline/Media.h"
#include "engine/pipeline/WavFile.h"
#include "support/TestSupport.h"

// `mix` end to end: work files written here, media made with ffmpeg, the
// engine binary run as the host runs it, its output inspected with ffprobe.
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::makeMedia;
using testsupport::runCommand;
using testsupport::TempDir;

// One finished run: exit status, parsed events and standard error. The status starts at -1, which
// no normal exit gives.
struct MixRun {
  int status = -1;
  std::vector<json> events;
  std::string err;

  // Needs at least one event, since back() on an empty vector is undefined.
  const json& last() const { return events.back(); }
  // Gives the order of events as short names, with the stage added after a colon where there is
  // one. Consecutive "progress:export" entries fold into one because their number depends on how
  // often the export reports: info, stage:export, three progress lines and done come out as four
  // names.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const json& e : events) {
      std::string name = e.at("event").get<std::string>();
      if (e.contains("stage")) name += ":" + e.at("stage").get<std::string>();
      // Only "progress:export" is folded. A repeated name of another kind is kept, so an event
      // sent twice still shows up in the comparison.
      if (list.empty() || list.back() != name || name != "progress:export") list.push_back(name);
    }
    return list;
  }
};

// Extra arguments go last, after the input and work directory that a mix run here has in common.
MixRun mix(const std::string& input, const std::string& workDir, std::vector<std::string> extra) {
  std::vector<std::string> argv = {testsupport::enginePath(), "mix", "--input", input, "--work-dir", workDir};
  argv.insert(argv.end(), extra.begin(), extra.end());
  testsupport::CommandResult result = runCommand(argv, {}, {"QUIETLARK_FFMPEG"});
  return {result.status, testsupport::parseEvents(result.out), result.err};
}

// A sine at 48000 samples per second: at 300 Hz one period is 160 samples. The level is the peak,
// so values stay within plus and minus level.
std::vector<float> tone(std::size_t count, double frequency, float level) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = level * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / 48000.0));
  }
  return samples;
}

// What `process` would have left: the dry track and the enhanced one.
struct WorkFiles {
  std::vector<float> dry;
  std::vector<float> enhanced;
};

// Writes the dry track under the name the run should look for, "original.wav" at speed 1 or
// "before.wav" at another speed, and the enhanced one as "after.wav". The two differ in frequency
// and level, so a result that took the wrong track or the wrong share of each doesn't match. The
// samples are returned for comparison with the export.
WorkFiles writeWorkFiles(const std::string& workDir, const std::string& dryName,
                         std::size_t dryCount, std::size_t enhancedCount) {
  fs::create_directories(workDir);
  WorkFiles files{tone(dryCount, 300.0, 0.6f), tone(enhancedCount, 500.0, 0.5f)};
  writeMonoWav(files.dry, workDir + "/" + dryName);
  writeMonoWav(files.enhanced, workDir + "/after.wav");
  return files;
}

// Makes a clip with a test picture and a 220 Hz tone of the same length. The codec options come
// after both inputs because ffmpeg applies them to the output that follows. The "file:" prefix
// makes ffmpeg take the rest as a file name even if it contains a colon.
void makeClip(const std::string& path, double seconds, const std::vector<std::string>& videoCodec) {
  const std::string length = std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + length,
                                   "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + length};
  args.insert(args.end(), videoCodec.begin(), videoCodec.end());
  args.insert(args.end(), {"-c:a", "aac", "-shortest", "file:" + path});
  makeMedia(args);
}

const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};

// ffprobe's entries for one stream (or the format), "key=value" per line.
std::map<std::string, std::string> probeEntries(const std::string& path, const std::string& stream,
                                                const std::string& entries) {
  // An empty stream leaves out the selection, so the entries aren't limited to one stream.
  std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
  if (!stream.empty()) argv.insert(argv.end(), {"-select_streams", stream});
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1", "file:" + path});
  std::istringstream lines(runCommand(argv).out);
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first "=", so a value may contain more of them; lines without one are skipped.
    // If a key comes twice, the later value wins.
    auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Hashes the encoded packets of the first video stream, copied without decoding. Equal hashes for
// input and output therefore mean the picture was not encoded again, which would change the
// packets even if it looked the same.
std::string videoStreamHash(const std::string& path) {
  return runCommand({"/usr/bin/ffmpeg", "-v", "error", "-i", "file:" + path, "-map", "0:v:0", "-c",
                     "copy", "-f", "streamhash", "-hash", "sha256", "-"})
      .out;
}

// The frames hold left and right in turn, so frame i is at 2 * i and 2 * i + 1 for two channels.
struct Stereo {
  SF_INFO info{};
  std::vector<float> frames;  // interleaved
};

Stereo readStereo(const std::string& path) {
  Stereo s;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &s.info);
  // A file that cannot be opened comes back with info still zeroed, so the format and channel
  // checks of the caller fail rather than this helper.
  if (file == nullptr) return s;
  // Room for frames times channels values, since sf_readf_float counts in frames: 96000 stereo
  // frames need 192000 floats.
  s.frames.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
  sf_readf_float(file, s.frames.data(), s.info.frames);
  sf_close(file);
  return s;
}

// Checks that the file is a 24-bit stereo WAV at 48000 Hz with the expected mono track on both
// channels.
void expectStereoOf(const std::string& path, const std::vector<float>& expected) {
  Stereo s = readStereo(path);
  EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  EXPECT_EQ(s.info.samplerate, 48000);
  // These two must stop the check on failure, because the loop indexes two values per frame for
  // the full expected length.
  ASSERT_EQ(s.info.channels, 2);
  ASSERT_EQ(static_cast<std::size_t>(s.info.frames), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // One step of 24-bit audio is 1 / 2^23, so the tolerance allows two steps for rounding between
    // float and integer.
    ASSERT_NEAR(s.frames[2 * i], expected[i], 1.0 / (1 << 22)) << "frame " << i;
    // Both channels come from one mono track, so they must match exactly, without a tolerance.
    ASSERT_EQ(s.frames[2 * i], s.frames[2 * i + 1]) << "frame " << i;
  }
}

// A folder with the clip to mix and the work directory "W" beside it.
class Mix : public ::testing::Test {
 protected:
  std::string clip(const std::string& name, double seconds,
                   const std::vector<std::string>& videoCodec = h264) {
    const std::string path = dir.file(name);
    makeClip(path, seconds, videoCodec);
    return path;
  }
  WorkFiles workFiles(const std::string& dryName, std::size_t dryCount, std::size_t enhancedCount) {
    return writeWorkFiles(work, dryName, dryCount, enhancedCount);
  }
  MixRun mixOf(const std::string& input, const std::vector<std::string>& extra) {
    return mix(input, work, extra);
  }

  // Must stay declared before work: members are initialised in order of declaration, and work is
  // built from this folder's path.
  TempDir dir;
  const std::string work = dir.file("W");
};

TEST_F(Mix, AudioExportIsTheBlendAsStereoNextToTheInput) {
  const std::string input = clip("clip.mov", 2.0);
  // The enhanced track is two samples shorter than the dry one, so the blend also meets tracks of
  // unequal length. The second export, of the enhanced track alone, must have its 95998 frames.
  WorkFiles files = workFiles("original.wav", 96000, 95998);

  MixRun run = mixOf(input, {"--mix", "0.5", "--export", "audio"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.names(), (std::vector<std::string>{"info", "stage:export", "done"}));
  const json& info = run.events.front();
  EXPECT_NEAR(info.at("duration").get<double>(), 2.0, 0.05);
  EXPECT_EQ(info.at("has_video"), true);
  EXPECT_EQ(info.at("export"), "audio");
  // Compared exactly: without a speed the duration is passed on unchanged.
  EXPECT_EQ(info.at("out_duration"), info.at("duration"));
  EXPECT_EQ(run.last(), (json{{"event", "done"},
                              {"output", dir.file("clip_quietlark.wav")},
                              {"before", work + "/original.wav"},
                              {"after", work + "/after.wav"}}));
  expectStereoOf(dir.file("clip_quietlark.wav"), Media::mixTracks(files.dry, files.enhanced, 0.5));

  // The same again takes the next free name; mix 1 is the enhanced track alone.
  MixRun again = mixOf(input, {"--export", "audio"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.last().at("output"), dir.file("clip_quietlark 2.wav"));
  expectStereoOf(dir.file("clip_quietlark 2.wav"), files.enhanced);
}

TEST_F(Mix, VideoAtSpeedOneCopiesThePictureBitForBit) {
  const std::string input = clip("clip.mov", 2.0);
  workFiles("original.wav", 96000, 96000);

  MixRun run = mixOf(input, {"--mix", "0.5", "--export", "video"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.names(), (std::vector<std::string>{"info", "stage:export", "progress:export", "done"}));
  for (const json& e : run.events) {
    if (e.at("event") == "progress") {
      EXPECT_GE(e.at("fraction").get<double>(), 0.0);
      EXPECT_LE(e.at("fraction").get<double>(), 1.0);
    }
  }
  const std::string output = dir.file("clip_quietlark.mov");
  EXPECT_EQ(run.last().at("output"), output);
  // The stereo track must not stay behind in the work directory once the video is done.
  EXPECT_FALSE(fs::exists(work + "/clean_stereo.wav"));
  // Without this check two failed hash runs would give two empty texts, and the comparison below
  // would pass.
  ASSERT_FALSE(videoStreamHash(input).empty());
  EXPECT_EQ(videoStreamHash(output), videoStreamHash(input));
  auto audio = probeEntries(output, "a:0", "stream=codec_name,channels,sample_rate");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["channels"], "2");
  EXPECT_EQ(audio["sample_rate"], "48000");
}

TEST_F(Mix, VideoAtOneAndAHalfIsRetimedAtTheSameFrameRate) {
  const std::string input = clip("clip.mp4", 3.0);
  // At a speed other than 1 the dry track is "before.wav", already at the new speed. A clip of 3.0
  // s at 1.5 lasts 2.0 s, which is 96000 samples at 48000 Hz.
  workFiles("before.wav", 96000, 96000);

  MixRun run = mixOf(input, {"--speed", "1.5", "--export", "video"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NEAR(run.events.front().at("out_duration").get<double>(), 2.0, 0.05);
  const std::string output = dir.file("clip_quietlark_1.5x.mp4");
  EXPECT_EQ(run.last().at("output"), output);
  EXPECT_EQ(run.last().at("before"), work + "/before.wav");
  auto video = probeEntries(output, "v:0", "stream=codec_name,pix_fmt,r_frame_rate,duration");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  // The rate stays 25 while the length shrinks, so pictures are dropped: 3 s hold 75 of them, 2 s
  // only 50.
  EXPECT_EQ(video["r_frame_rate"], "25/1");
  EXPECT_NEAR(std::stod(video["duration"]), 2.0, 0.1);
}

TEST_F(Mix, TenBitPqHevcStaysMain10WithItsColourTags) {
  // A 10-bit HEVC clip tagged as BT.2020 with the PQ curve. Speed 2 forces the picture through a
  // new encode, where bit depth and colour tags would be lost unless they are passed on.
  const std::string input =
      clip("hdr.mp4", 1.0,
           {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error",
            "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
  // Half a second, the length of the 1 s clip at speed 2.
  workFiles("before.wav", 24000, 24000);

  MixRun run = mixOf(input, {"--speed", "2", "--export", "video"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto video = probeEntries(dir.file("hdr_quietlark_2x.mp4"), "v:0",
                            "stream=codec_name,codec_tag_string,profile,pix_fmt,color_primaries,"
                            "color_transfer,color_space");
  EXPECT_EQ(video["codec_name"], "hevc");
  // Apple's players need HEVC in MP4 to carry this tag and refuse "hev1".
  EXPECT_EQ(video["codec_tag_string"], "hvc1");
  EXPECT_EQ(video["profile"], "Main 10");
  EXPECT_EQ(video["pix_fmt"], "yuv420p10le");
  EXPECT_EQ(video["color_primaries"], "bt2020");
  EXPECT_EQ(video["color_transfer"], "smpte2084");
  EXPECT_EQ(video["color_space"], "bt2020nc");
}

// ffmpeg would pick its iPod muxer for the .m4v name, and that one takes no
// HEVC; the result keeps the input's extension all the same.
TEST_F(Mix, HevcM4vKeepsItsContainer) {
  // The clip itself needs "-f mp4" for the same reason, as its name ends in .m4v too.
  const std::string input =
      clip("phone.m4v", 1.0, {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "mp4"});
  workFiles("original.wav", 48000, 48000);

  MixRun run = mixOf(input, {"--export", "video"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string output = dir.file("phone_quietlark.m4v");
  EXPECT_EQ(run.last().at("output"), output);
  EXPECT_EQ(probeEntries(output, "v:0", "stream=codec_name")["codec_name"], "hevc");
  // No speed is given, so the HEVC picture is copied, not encoded again.
  EXPECT_EQ(videoStreamHash(output), videoStreamHash(input));
}

// With no picture to export, a request for video falls back to audio. The info event already names
// the export that will really be made, and no export progress follows.
TEST_F(Mix, AudioOnlyInputAskedForVideoGivesAWav) {
  const std::string input = dir.file("voice.m4a");
  makeMedia({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=1", "-c:a", "aac", input});
  WorkFiles files = workFiles("original.wav", 48000, 48000);

  MixRun run = mixOf(input, {"--export", "video"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.names(), (std::vector<std::string>{"info", "stage:export", "done"}));
  EXPECT_EQ(run.events.front().at("export"), "audio");
  EXPECT_EQ(run.events.front().at("has_video"), false);
  EXPECT_EQ(run.last().at("output"), dir.file("voice_quietlark.wav"));
  expectStereoOf(dir.file("voice_quietlark.wav"), files.enhanced);
}

TEST_F(Mix, NamesThatLookLikeOptionsOrProtocolsStillNameFiles) {
  // Written once, as both names in the loop use the same work directory.
  workFiles("original.wav", 48000, 48000);
  // The shell receives the folder as $0, the engine as $1 and the clip's name as $2, so the names
  // pass through unquoted by hand. With exec the engine replaces the shell, and the status read
  // below is its own.
  for (const std::string name : {"-clip.mov", "pipe:clip.mov"}) {
    clip(name, 1.0);
    // Relative names, as a host started in the clip's folder would pass them.
    testsupport::CommandResult result = runCommand(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" mix --input \"$2\" --work-dir W --export video",
         dir.path(), testsupport::enginePath(), name},
        {}, {"QUIETLARK_FFMPEG"});
    std::vector<json> events = testsupport::parseEvents(result.out);
    ASSERT_EQ(result.status, 0) << name << "\n" << result.out << result.err;
    // Cuts the four characters of ".mov": "pipe:clip.mov" becomes "pipe:clip".
    const std::string base = name.substr(0, name.size() - 4);
    // The input was a relative name, yet the reported output is the full path.
    EXPECT_EQ(events.back().at("output"), dir.file(base + "_quietlark.mov"));
    EXPECT_EQ(videoStreamHash(dir.file(base + "_quietlark.mov")), videoStreamHash(dir.file(name)));
  }
}

// One set of work files that is incomplete for the given speed.
struct MissingCase {
  const char* name;
  std::vector<const char*> present;  // work files written
  double speed;
  // When false, the input is missing as well, which shows which of the two problems is reported
  // first.
  bool inputExists;
};

TEST(MixWorkFiles, MissingOnesAreReportedBeforeTheInputIsProbed) {
  // In the first case "original.wav" is there, but speed 1.5 needs "before.wav". In the last one
  // the input doesn't exist either, and the error must still name the work directory.
  const std::vector<MissingCase> cases = {
      {"no_before_at_speed", {"original.wav", "after.wav"}, 1.5, true},
      {"no_after", {"original.wav"}, 1.0, true},
      {"empty_work_dir", {}, 1.0, false},
  };
  for (const MissingCase& c : cases) {
    TempDir dir;
    const std::string work = dir.file("W");
    fs::create_directories(work);
    // A single sample is enough, as the run has to end before the content matters.
    for (const char* file : c.present) writeMonoWav({0.1f}, work + "/" + file);
    const std::string input = dir.file("clip.mov");
    if (c.inputExists) makeClip(input, 1.0, h264);
    MixRun run = mix(input, work, {"--speed", std::to_string(c.speed)});
    EXPECT_EQ(run.status, 1) << c.name;
    // The error is the only event. An info event before it would mean the input had been probed
    // first.
    EXPECT_EQ(run.events, (std::vector<json>{{{"event", "error"}, {"code", "missing_file"}, {"detail", work}}}))
        << c.name;
  }
}

TEST_F(Mix, WorkFileOfAnotherFormIsAnExtractionFailure) {
  const std::string input = clip("clip.mov", 1.0);
  workFiles("original.wav", 48000, 48000);
  // Puts 16-bit samples where float ones are expected. The tone is mono, so the sample format
  // alone is what makes the file unfit.
  makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", work + "/after.wav"});

  MixRun run = mixOf(input, {"--export", "audio"});
  EXPECT_EQ(run.status, 1);
  // The info event comes first because the form of the work files is checked after the input has
  // been probed; the export stage is never announced.
  EXPECT_EQ(run.names(), (std::vector<std::string>{"info", "error"}));
  EXPECT_EQ(run.last().at("code"), "extract_failed");
  EXPECT_EQ(run.last().at("detail"), "not mono float: " + work + "/after.wav");
  EXPECT_FALSE(fs::exists(dir.file("clip_quietlark.wav")));
}

TEST_F(Mix, OutputDirectoryProblems) {
  const std::string input = clip("clip.mov", 1.0);
  // Two seconds of stereo at 24 bits take 96000 * 2 * 3 = 576000 bytes, far more than the 64 KiB
  // file system below can hold.
  workFiles("original.wav", 96000, 96000);

  MixRun missing = mixOf(input, {"--export", "audio", "--output-dir", dir.file("nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.last(), (json{{"event", "error"},
                                  {"code", "export_failed"},
                                  {"detail", "the output folder " + dir.file("nowhere") + " does not exist"}}));

  const std::string tiny = dir.file("tiny");
  fs::create_directories(tiny);
  // Mounting needs privileges that a test run often lacks. The missing folder has been checked by
  // then, so only the full disk part is skipped.
  if (mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  MixRun full = mixOf(input, {"--export", "audio", "--output-dir", tiny});
  // Has to be read before the unmount: afterwards the path shows the empty folder underneath, and
  // the check would pass whatever the engine had left.
  const bool nothingLeft = fs::is_empty(tiny);
  // A lazy unmount detaches the folder even if something still holds it open, and it runs before
  // the checks so that a failing one cannot leave the mount behind.
  umount2(tiny.c_str(), MNT_DETACH);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.last().at("code"), "disk") << full.last();
  EXPECT_TRUE(nothingLeft) << "a part of the result was left";
  // The work files are untouched by the failure.
  EXPECT_EQ(readMonoWav(work + "/after.wav").size(), 96000u);
}

}  // namespace
