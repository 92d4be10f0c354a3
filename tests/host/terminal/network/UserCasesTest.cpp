// What a person cleaning their own recordings with quietlark runs into, one
// case a row, through quietlark and the real engine with a small generated
// network: the work cache and its limit, a clean stopped after a finished
// one, a failed export, inputs that share a name, several audio streams,
// --json over several files. Each row checks the exit status, the message
// (said once), the results left in the output folder and the work left in
// the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "host/terminal/HostTestSupport.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::TempDir;

// Generates the weights file on the first call and hands the same path to every later one, so the
// rows share one network. The fixed seed goes to the generator with the layer sizes.
const std::string& smallWeights() {
  static const TempDir directory;
  static const std::string path = [] {
    const std::string file = directory.file("small.safetensors");
    const CommandResult made = testsupport::runCommand(
        {QUIETLARK_MAKE_WEIGHTS_PATH, "--output", file, "--seed", "7", "--c1", "8", "--cd", "6", "--cu", "4", "--co",
         "2", "--d", "24", "--k", "4", "--r", "3", "--blocks", "30"});
    // A failure is recorded but the path is returned all the same, so the runs that use it go on
    // to report their own errors.
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

// A folder with the inputs, an output folder "out" and a cache.
struct Scene {
  // dir must stay the first member: members are initialised in declaration order, and the
  // initialisers of out and env both call dir.file().
  TempDir dir;
  std::string out = dir.file("out");
  std::map<std::string, std::string> env = {{"XDG_CACHE_HOME", dir.file("cache")}, {"OMP_NUM_THREADS", "2"}};

  // The folder has to exist before any run, because results() iterates over it without an
  // error_code and would throw if it were missing.
  Scene() { fs::create_directories(out); }

  // Sound of `seconds`; with a picture when the name's container takes one.
  std::string clip(const std::string& name, double seconds, bool picture = true) const {
    const std::string length = std::to_string(seconds);
    std::vector<std::string> make = {"-f", "lavfi", "-i",
                                     "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=" + length};
    // The picture is a second input, and its codec options must come before the output name, which
    // is why that name is pushed last. Sound-only containers such as mp3 pass false here.
    if (picture) {
      make.insert(make.end(), {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=10:duration=" + length, "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", "-shortest"});
    }
    make.push_back(dir.file(name));
    testsupport::makeMedia(make);
    return dir.file(name);
  }

  // env is read at each call, so a row that changes it, for example to set a cache limit, affects
  // the runs that follow and not the earlier ones.
  CommandResult quietlark(std::vector<std::string> arguments) const {
    return hosttest::runHost(QUIETLARK_HOST_PATH, arguments, env);
  }

  CommandResult clean(const std::vector<std::string>& files, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"clean", "--weights", smallWeights(), "--output-dir", out};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), files.begin(), files.end());
    return quietlark(arguments);
  }

  // No weights are given, so a remix can only work from what an earlier clean left in the cache.
  CommandResult remix(const std::string& file) const {
    return quietlark({"remix", file, "--mix", "0.5", "--audio", "--output-dir", out});
  }

  // The results in the output folder.
  std::vector<std::string> results() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to match the rows, whose lists must
    // be written in byte order: "talk_quietlark 2.wav" comes before "talk_quietlark.wav" because a
    // space sorts before a dot.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every file under the cache, relative to its work folder.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> names;
    const fs::path work = dir.file("cache/quietlark/work");
    // With an error_code, a work folder that doesn't exist gives the end iterator instead of an
    // exception, so a run that never made a cache yields an empty list.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(work, ignored); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_regular_file()) names.push_back(fs::relative(it->path(), work).string());
    }
    return names;
  }

  // How many inputs have a folder in the cache.
  size_t cachedInputs() const {
    std::error_code ignored;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir.file("cache/quietlark/work"), ignored)) {
      // Only folders count as inputs; plain files directly under work are ignored. A missing work
      // folder leaves the count at 0, which is what a run refused early should show.
      count += entry.is_directory() ? 1 : 0;
    }
    return count;
  }
};

// One row of the table. act runs inside the test body on a fresh Scene and returns only the last
// run's result, while the remaining fields describe that result and the state left by all the runs
// together.
struct HostCase {
  const char* name;
  // Lays out the scene (earlier runs included) and makes the run the row is about.
  std::function<CommandResult(Scene&)> act;
  int status;
  std::string words;                // said once, on standard output or error
  std::vector<std::string> results;  // in the output folder afterwards
  size_t cachedInputs;               // inputs with work in the cache afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

// `ffmpeg` that fails the export (the run with the result's "+faststart").
std::string failingExportTool(const Scene& s) {
  const std::string tool = s.dir.file("ffmpeg");
  // The script looks for faststart anywhere in its arguments, prints the same error twice and
  // exits with 1. The repeat lets the row check that the message reaches the user once. Other
  // calls go through exec to the real ffmpeg, so its output and exit status are passed on
  // unchanged.
  testsupport::writeFile(tool,
                         "#!/bin/sh\n"
                         "case \"$*\" in *faststart*) echo '[mp4 @ 0x55d0c1a2b3c0] Could not write header' >&2;"
                         " echo '[mp4 @ 0x55d0c1a2b3c0] Could not write header' >&2; exit 1 ;; esac\n"
                         "exec /usr/bin/ffmpeg \"$@\"\n");
  // The file is run as a program, so it needs the execute bit.
  chmod(tool.c_str(), 0755);
  return tool;
}

// The table is built once and the lambdas are only stored here; no clip is made until a test calls
// act. Each row lists name, act, status, words, results and cachedInputs, in the order of the
// HostCase fields.
const std::vector<HostCase>& hostCases() {
  static const std::vector<HostCase> cases = {
      {"a_stopped_clean_keeps_the_last_finished_one_for_remix",
       [](Scene& s) {
         const std::string talk = s.clip("talk.mp4", 1.0);
         EXPECT_EQ(s.clean({talk}, {"--audio"}).status, 0);
         // The same file again, longer now, stopped by Ctrl-C half way.
         s.clip("talk.mp4", 30.0);
         // timeout sends SIGINT after 4 seconds. With --preserve-status it returns the program's
         // own status, 130, where it would otherwise report 124 for a timeout.
         std::vector<std::string> argv = {"/usr/bin/timeout", "--preserve-status", "-s", "INT", "4", QUIETLARK_HOST_PATH, "clean",
                                          "--weights", smallWeights(), "--audio", "--output-dir", s.out, talk};
         // The program started here is timeout, so runHost() is not used, and the scene's
         // environment and the list of variables to unset are passed directly.
         const CommandResult stopped = testsupport::runCommand(argv, s.env, hosttest::unsetVariables());
         EXPECT_EQ(stopped.status, 130) << stopped.out << stopped.err;
         // The remix must succeed from the first, finished clean although the file has since been
         // replaced. Its result gets " 2" because that clean's output is still there, and the one
         // path still has one cache folder.
         return s.remix(talk);
       },
       0, "1 file done.", {"talk_quietlark 2.wav", "talk_quietlark.wav"}, 1},
      {"past_the_cache_limit_the_oldest_work_goes",
       [](Scene& s) {
         // One byte is less than any real work needs, so each finished clean puts the cache over
         // its limit.
         s.env["QUIETLARK_CACHE_LIMIT"] = "1";
         const std::string first = s.clip("first.mp4", 1.0);
         // The order matters: first.mp4 is cleaned before second.mp4, so its work is the oldest
         // and goes. The count of 1 is the second file's folder, and the remix of the first is
         // refused.
         EXPECT_EQ(s.clean({first, s.clip("second.mp4", 1.0)}, {"--audio"}).status, 0);
         EXPECT_NE(s.quietlark({"cache"}).out.find(", the work of 1 file; at most 1 byte is kept"), std::string::npos);
         return s.remix(first);
       },
       1, "it has not been cleaned yet", {"first_quietlark.wav", "second_quietlark.wav"}, 1},
      {"cache_clear_removes_all_the_work",
       [](Scene& s) {
         EXPECT_EQ(s.clean({s.clip("a.mp4", 1.0), s.clip("b.mp4", 1.0)}, {"--audio"}).status, 0);
         // The row sets no limit, so this also checks the default of 2.00 GB in the report. Two
         // files must be counted here for the clear below to prove anything.
         EXPECT_NE(s.quietlark({"cache"}).out.find(", the work of 2 files; at most 2.00 GB is kept"),
                   std::string::npos);
         return s.quietlark({"cache", "--clear"});
       },
       0, " of work from ", {"a_quietlark.wav", "b_quietlark.wav"}, 0},
      {"a_failed_export_is_said_once_and_leaves_no_work",
       [](Scene& s) {
         // The variable must be set before the clean, and it points only this scene's runs at the
         // failing tool.
         s.env["QUIETLARK_FFMPEG"] = failingExportTool(s);
         return s.clean({s.clip("talk.mp4", 1.0)});
       },
       1, "the result could not be written\n    export_failed: Could not write header\n", {}, 1},
      {"inputs_that_share_a_name_get_results_that_carry_their_extension",
       [](Scene& s) {
         // Both a.mp3 and a.m4a would become a_quietlark.wav, so their results keep the extension.
         // b.mp4 clashes with nothing and gets the short name, which shows the longer form is used
         // only where needed.
         return s.clean({s.clip("a.mp3", 1.0, false), s.clip("a.m4a", 1.0, false), s.clip("b.mp4", 1.0)},
                        {"--audio"});
       },
       0, "3 files done.", {"a.m4a_quietlark.wav", "a.mp3_quietlark.wav", "b_quietlark.wav"}, 3},
      {"a_file_with_two_audio_streams_says_which_is_cleaned",
       [](Scene& s) {
         const std::string two = s.dir.file("two.mkv");
         // Both sounds are mapped explicitly, since ffmpeg would otherwise pick a single audio
         // stream. There is no picture, so the result is a wav although the row doesn't pass
         // --audio.
         testsupport::makeMedia({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1", "-f",
                                 "lavfi", "-i", "anoisesrc=sample_rate=48000:duration=1", "-map", "0", "-map", "1",
                                 "-c:a", "flac", two});
         return s.clean({two});
       },
       0, "two.mkv: 2 audio streams: only the first is cleaned\n", {"two_quietlark.wav"}, 1},
      {"a_text_file_is_not_a_sound_or_video_file",
       [](Scene& s) {
         // The stream is a temporary, destroyed at the end of this statement, so the text is
         // flushed and the file closed before the clean reads it.
         std::ofstream(s.dir.file("notes.md")) << "# Notes\n\nThe *interview* is on Tuesday.\n";
         return s.clean({s.dir.file("notes.md")});
       },
       1, "notes.md: this file is not a sound or video file\n", {}, 1},
      {"a_folder_is_said_to_be_one",
       [](Scene& s) {
         fs::create_directory(s.dir.file("clips"));
         return s.clean({s.dir.file("clips")});
       },
       1, "clips: this is a folder, not a sound or video file\n", {}, 1},
      {"an_empty_file_is_said_to_be_empty",
       [](Scene& s) {
         // Opening the stream creates the file, and nothing is written to it, so its size is 0
         // despite the wav name.
         std::ofstream(s.dir.file("empty.wav"));
         return s.clean({s.dir.file("empty.wav")});
       },
       1, "empty.wav: this file is empty\n", {}, 1},
      {"a_video_with_two_audio_streams_keeps_the_second_after_the_cleaned_one",
       [](Scene& s) {
         // Unlike two.mkv above, this file has a picture, mapped first and followed by the two
         // sounds. The message therefore says the other stream is kept, and the result is an mp4.
         const std::string two = s.dir.file("twolang.mkv");
         testsupport::makeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                 "sine=frequency=300:sample_rate=48000:duration=1", "-f", "lavfi", "-i",
                                 "anoisesrc=sample_rate=48000:duration=1", "-map", "0", "-map", "1", "-map", "2",
                                 "-c:v", "libx264", "-c:a", "aac", two});
         return s.clean({two});
       },
       0, "twolang.mkv: 2 audio streams: the first is cleaned, the others kept as they are\n",
       {"twolang_quietlark.mp4"}, 1},
      {"a_cache_limit_that_is_no_size_is_refused_before_the_first_file",
       [](Scene& s) {
         // The count of 0 is the point of this row: the files refused above still leave one cache
         // folder each, while a bad setting stops the run with status 2 before any input gets one.
         s.env["QUIETLARK_CACHE_LIMIT"] = "lots";
         return s.clean({s.clip("talk.mp4", 1.0)});
       },
       2, "QUIETLARK_CACHE_LIMIT is \"lots\", not a size", {}, 0},
  };
  return cases;
}

class WhatAPersonRunsInto : public testing::TestWithParam<HostCase> {};

TEST_P(WhatAPersonRunsInto, EndsAsItShouldAndLeavesWhatItShould) {
  const HostCase& c = GetParam();
  Scene scene;
  const CommandResult result = c.act(scene);
  // A fatal failure in a helper called by act ends only that helper, so it is checked here before
  // the result of a broken scene is compared.
  if (HasFatalFailure()) return;
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  // The two streams are joined because a row doesn't say where its words appear. Exactly one
  // occurrence is wanted, so a message printed on both streams fails too.
  EXPECT_EQ(hosttest::occurrences(result.out + result.err, c.words), 1u) << result.out << result.err;
  // This matches the address part of a prefix such as "[mp4 @ 0x55d0c1a2b3c0]", which the failing
  // export tool writes on purpose.
  EXPECT_EQ(result.err.find(" @ 0x"), std::string::npos) << "ffmpeg's prefixes are trimmed:\n" << result.err;
  EXPECT_EQ(scene.results(), c.results);
  EXPECT_EQ(scene.cachedInputs(), c.cachedInputs);
  // Neither a clean_stereo.wav nor a .part file may remain in the cache, whether the row's run
  // succeeded, failed or was stopped.
  for (const std::string& file : scene.cacheFiles()) {
    EXPECT_EQ(file.find("clean_stereo.wav"), std::string::npos) << file;
    EXPECT_EQ(file.find(".part"), std::string::npos) << file;
  }
}

// The row names become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WhatAPersonRunsInto, testing::ValuesIn(hostCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// --json over several files: every event line names its file, and the
// engine's own fields are as it wrote them.
TEST(JsonOverSeveralFiles, EachLineNamesItsFile) {
  Scene scene;
  const std::string one = scene.clip("one.mp4", 1.0);
  const std::string two = scene.clip("two.mp4", 1.0);
  const CommandResult result = scene.clean({one, two}, {"--audio", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<nlohmann::json> events = testsupport::parseEvents(result.out);
  ASSERT_GE(events.size(), 10u) << result.out;
  std::map<std::string, std::vector<std::string>> eventsOf;
  for (const nlohmann::json& event : events) {
    // The check is fatal because at("file") on the next line would throw if the field were
    // missing.
    ASSERT_TRUE(event.contains("file")) << event;
    // Events are grouped by file in the order they were printed, so the first and last entries of
    // each list are that file's first and last events.
    eventsOf[event.at("file").get<std::string>()].push_back(event.at("event").get<std::string>());
    if (event.at("event") == "done") {
      // The expected path is built from the event's own file: one.mp4 has the stem "one" and so
      // gives one_quietlark.wav in the output folder.
      EXPECT_EQ(event.at("output"), scene.out + "/" + fs::path(event.at("file").get<std::string>()).stem().string() +
                                        "_quietlark.wav");
    }
  }
  // Exactly two keys means no event names a third file. A list exists only once an event has been
  // added to it, so once both files pass as keys, front() and back() below have something to read.
  ASSERT_EQ(eventsOf.size(), 2u);
  for (const std::string& file : {one, two}) {
    EXPECT_EQ(eventsOf[file].front(), "info") << file;
    EXPECT_EQ(eventsOf[file].back(), "done") << file;
  }
}

}  // namespace
