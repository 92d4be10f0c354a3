/*
 * Checks where the client finds its model and its cache, how it names the work directory of an
 * input file, and how the record of a finished clean is kept. Settings from flags and the
 * environment are passed in as optional values, so the choice among them is tested without
 * changing the process's own environment. The tests of weights, symbolic links and kept records
 * use real files in a temporary directory, while the others only compare paths. A setup that
 * cannot work is reported by a SetupError.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/client/HostOptions.h"
#include "host/client/KeptWork.h"
#include "host/client/Locations.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using Text = std::optional<std::string>;

TEST(Locations, ShippedModelInTheSourceTreeThenTheInstalledLayout) {
  // Both places are reckoned from the parent of the directory given, here /repo, and the order is
  // the order of search.
  EXPECT_EQ(shippedModelPlaces("/repo/build"),
            (std::vector<std::string>{"/repo/models/default.safetensors",
                                      "/repo/share/quietlark/models/default.safetensors"}));
}

TEST(Locations, WeightsFromTheFlagThenTheEnvironmentThenTheShippedModel) {
  TempDir directory;
  const std::string flag = directory.file("flag.safetensors");
  const std::string named = directory.file("named.safetensors");
  const std::string shipped = directory.file("shipped.safetensors");
  const std::string absent = directory.file("absent.safetensors");
  for (const std::string& file : {flag, named, shipped}) testsupport::writeFile(file, "x");
  // `absent` is never written, so a choice of `shipped` from this list shows that places without a
  // file are passed over.
  const std::vector<std::string> places{absent, shipped};

  struct Case {
    Text flag, environment;
    std::vector<std::string> places;
    std::string chosen;  // empty: refused
    std::string refusal;
  };
  // An empty environment value counts as not set. A file named by the flag or the variable but
  // missing is refused, and the search does not fall through to the next source, so a mistyped
  // path cannot quietly clean with another model.
  const std::vector<Case> cases{
      {flag, named, places, flag, ""},
      {std::nullopt, named, places, named, ""},
      {std::nullopt, std::string(), places, shipped, ""},
      {std::nullopt, std::nullopt, places, shipped, ""},
      {absent, named, places, "", "the model file " + absent + " (from --weights) does not exist"},
      {std::nullopt, absent, places, "", "the model file " + absent + " (from QUIETLARK_WEIGHTS) does not exist"},
      {std::nullopt, std::nullopt, {absent}, "", "no model to clean with"},
  };
  for (const Case& c : cases) {
    const std::string label = c.flag.value_or("-") + " | " + c.environment.value_or("-");
    try {
      EXPECT_EQ(chooseWeights(c.flag, c.environment, c.places), c.chosen) << label;
      // Reached only when nothing was thrown, so a row that expects a refusal fails here if a path
      // comes back.
      EXPECT_FALSE(c.chosen.empty()) << label;
    } catch (const SetupError& error) {
      EXPECT_TRUE(c.chosen.empty()) << label << ": " << error.what();
      // rfind with position 0 matches only at the start: the message has to begin with the refusal
      // but may go on after it.
      EXPECT_EQ(std::string(error.what()).rfind(c.refusal, 0), 0u) << error.what();
    }
  }
}

TEST(Locations, CacheDirectoryFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(cacheDirectory(std::string("/x/cache"), std::string("/home/u")), "/x/cache");
  // The XDG base directory rules call for an absolute path, so a relative value is ignored just
  // like an empty one.
  EXPECT_EQ(cacheDirectory(std::string("relative/cache"), std::string("/home/u")), "/home/u/.cache");
  EXPECT_EQ(cacheDirectory(std::string(), std::string("/home/u")), "/home/u/.cache");
  EXPECT_EQ(cacheDirectory(std::nullopt, std::string("/home/u")), "/home/u/.cache");
  // With neither a cache directory nor a home there is nothing to build a path from, and no
  // fallback is made up.
  EXPECT_THROW(cacheDirectory(std::nullopt, std::string()), SetupError);
  EXPECT_THROW(cacheDirectory(std::nullopt, std::nullopt), SetupError);
}

TEST(Locations, OneWorkDirectoryPerFileWhateverPathNamesIt) {
  TempDir directory;
  fs::create_directories(directory.file("clips"));
  testsupport::writeFile(directory.file("clips/talk.mp4"), "x");
  // The link gives the same file a second path that only the file system can resolve, not a
  // cleaning up of the text.
  fs::create_symlink(directory.file("clips"), directory.file("link"));
  const std::string work = workDirectoryFor(directory.file("clips/talk.mp4"), "/c");
  EXPECT_EQ(work, workDirectoryFor(directory.file("clips/../clips/./talk.mp4"), "/c"));
  EXPECT_EQ(work, workDirectoryFor(directory.file("link/talk.mp4"), "/c"));
  EXPECT_NE(work, workDirectoryFor(directory.file("clips/other.mp4"), "/c"));
  EXPECT_NE(work, workDirectoryFor(directory.file("talk.mp4"), "/c")) << "same name, another folder";
  EXPECT_EQ(fs::path(work).parent_path(), "/c/quietlark/work");
  // The file's own name comes first so that a person can recognise the folder; what follows the
  // dash tells apart files of the same name.
  EXPECT_EQ(fs::path(work).filename().string().rfind("talk.mp4-", 0), 0u) << work;
}

TEST(Locations, WorkDirectoryNameIsSafeAndShort) {
  // The name mixes letters outside ASCII, a line feed, spaces and shell characters, none of which
  // may reach the folder's name.
  const std::string work = workDirectoryFor("/x/Ünïcode ta\nlk; $(rm).mov", "/c");
  const std::string name = fs::path(work).filename().string();
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
            std::string::npos)
      << name;
  // Far longer than the limit on purpose. Of the 57 characters, 17 go to the dash and the 16 hex
  // digits that FakeEngineTest.cpp matches, which leaves 40 for the file's name.
  EXPECT_LE(fs::path(workDirectoryFor("/x/" + std::string(300, 'a') + ".wav", "/c")).filename().string().size(),
            57u);
}

TEST(KeptWork, RecordedAfterACleanAndForgottenBeforeTheNext) {
  TempDir directory;
  EXPECT_FALSE(keptWork(directory.path()));
  keepWork(directory.path(), {"/clips/talk.mp4", 1.5, directory.path()});
  const std::optional<KeptWork> kept = keptWork(directory.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->input, "/clips/talk.mp4");
  EXPECT_EQ(kept->speed, 1.5);
  forgetWork(directory.path());
  EXPECT_FALSE(keptWork(directory.path()));
  // Forgetting a second time, with no record left, must not throw.
  forgetWork(directory.path());
}

TEST(KeptWork, ADamagedRecordKeepsNothing) {
  TempDir directory;
  // The rows go from text that is not an object, through missing or wrongly typed fields, to a
  // "work" that points outside the file's folder ("../x", "/etc"). The last kind matters because
  // the kept directory is one that later cleans delete.
  for (const std::string text : {"", "{", "[]", R"({"input":"/a"})", R"({"input":3,"speed":1})",
                                  R"({"input":"/a","speed":"fast"})", R"({"input":"/a","speed":1,"work":"../x"})",
                                  R"({"input":"/a","speed":1,"work":"/etc"})", R"({"input":"/a","speed":1,"work":7})"}) {
    testsupport::writeFile(directory.file("quietlark-clean.json"), text);
    EXPECT_FALSE(keptWork(directory.path())) << text;
  }
}

}  // namespace
