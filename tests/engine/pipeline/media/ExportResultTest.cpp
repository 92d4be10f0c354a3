/*
 * Calls exportResult in-process on a short constant blend and checks the returned path, the events
 * and the files left on disk. For video, FakeTool takes ffmpeg's place with a small shell script,
 * so success and failure can be chosen per test. Audio exports run without it and are checked for
 * naming and size.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/protocol/EngineError.h"
#include "engine/protocol/EventStream.h"
#include "engine/pipeline/Export.h"
#include "support/TestSupport.h"
#include "engine/tool/media/FakeTool.h"

// The export stage in-process, with a stand-in for ffmpeg where the video
// side is concerned: what it names, writes and leaves behind.
namespace {

namespace fs = std::filesystem;

// Keeps the events as the host would read them.
struct KeptEvents final : EventSink {
  std::vector<nlohmann::json> kept;
  // Goes through the serialised line and back, so the tests compare what a host would parse and
  // not the fields as passed in.
  void emit(const std::string& name, EventFields fields) override {
    kept.push_back(nlohmann::json::parse(eventLine(name, std::move(fields))));
  }
};

struct Exported {
  std::string output;
  std::vector<nlohmann::json> events;
};

Exported exportCaptured(const std::vector<float>& blend, const Options& options, const std::string& kind) {
  MediaFacts facts;
  facts.duration = 1.0;
  facts.hasVideo = kind == "video";
  KeptEvents events;
  Exported result;
  result.output = exportResult(events, Media::blocksOf(blend), options, kind, facts);
  result.events = events.kept;
  return result;
}

Options optionsFor(const std::string& input, const std::string& workDir) {
  Options options;
  options.command = "mix";
  options.input = input;
  options.workDir = workDir;
  return options;
}

// 4800 frames, a tenth of a second at 48 kHz.
const std::vector<float> blend(4800, 0.25f);

TEST(ExportResult, VideoRemovesItsTemporarySoundAfterSuccess) {
  testsupport::TempDir dir;
  // The script leaves a file beside itself, which proves below that the tool was started.
  FakeTool tool("echo done > \"$(dirname \"$0\")/ran\"");
  Exported result = exportCaptured(blend, optionsFor(dir.file("clip.mov"), dir.path()), "video");
  EXPECT_EQ(result.output, dir.file("clip_quietlark.mov"));
  EXPECT_EQ(result.events, (std::vector<nlohmann::json>{{{"event", "stage"}, {"stage", "export"}}}));
  EXPECT_TRUE(fs::exists(tool.file("ran")));
  // The newline ends the match at the end of the argument, so a longer path with the same
  // beginning would not pass.
  EXPECT_NE(tool.passedArguments().find("file:" + dir.file("clean_stereo.wav") + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("clean_stereo.wav")));
}

TEST(ExportResult, FailedVideoLeavesItsTemporarySoundForTheHost) {
  testsupport::TempDir dir;
  FakeTool tool("echo 'Conversion failed!' >&2; exit 1");
  try {
    exportCaptured(blend, optionsFor(dir.file("clip.mov"), dir.path()), "video");
    FAIL() << "no failure";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "export_failed");
    // The line break that echo adds is not part of the detail.
    EXPECT_EQ(e.detail, "Conversion failed!");
  }
  // Stereo at 24 bits is 2 × 3 bytes a frame, so the sound alone takes 28800 bytes; the header
  // makes the file larger than that.
  EXPECT_GT(fs::file_size(dir.file("clean_stereo.wav")), 4800u * 6);  // complete: 6 bytes a frame
}

// Relative names are taken against the current directory, as a host would.
class InsideDirectory {
 public:
  // The initialiser saves the old directory before the body changes it.
  explicit InsideDirectory(const std::string& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~InsideDirectory() { fs::current_path(previous_); }
  InsideDirectory(const InsideDirectory&) = delete;
  InsideDirectory& operator=(const InsideDirectory&) = delete;

 private:
  fs::path previous_;
};

TEST(ExportResult, AudioGoesBesideTheInputOrIntoTheGivenDirectory) {
  testsupport::TempDir dir;
  // Declared after `dir` and so destroyed first: the process leaves the directory before it is
  // removed.
  InsideDirectory inside(dir.path());
  // Asked of the system, since the resolved path can differ from dir.path() when a link is
  // involved.
  const std::string here = fs::current_path().string();
  Options options = optionsFor("clip.mov", "W");
  EXPECT_EQ(exportCaptured(blend, options, "audio").output, here + "/clip_quietlark.wav");
  // An empty directory is not the same as none: the result is a bare relative name. The first
  // export already took the plain name in this directory, hence the 2.
  options.outputDir = "";
  EXPECT_EQ(exportCaptured(blend, options, "audio").output, "clip_quietlark 2.wav");
  options.outputDir = "sub";
  fs::create_directory("sub");
  EXPECT_EQ(exportCaptured(blend, options, "audio").output, "sub/clip_quietlark.wav");
  // Equal sizes show that the choice of directory does not change how much is written.
  for (const char* written : {"clip_quietlark.wav", "clip_quietlark 2.wav", "sub/clip_quietlark.wav"}) {
    EXPECT_EQ(fs::file_size(written), fs::file_size("clip_quietlark.wav")) << written;
  }
}

}  // namespace
