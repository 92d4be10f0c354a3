/*
 * Checks the upkeep of the work cache: reading and writing byte sizes, removing old work past a
 * limit, clearing everything, and replacing one finished clean by the next. Each input file has a
 * folder, each clean gets a run folder inside it from newRunFolder, and keepWork writes the record
 * that makes a run the finished one. That record decides what counts as finished, and its file
 * time gives the age for pruning. A run folder without a record stands for a clean under way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/client/KeptWork.h"
#include "host/client/WorkCache.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(WorkCache, SizesAsPeopleWriteThem) {
  // Units go in steps of 1000 and not 1024; case, a space and the final B are optional. "0" is a
  // real size, unlike text that cannot be read, which gives nullopt; so does 1e30, which does not
  // fit in 64 bits.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sizes{
      {"2G", 2'000'000'000},   {"500M", 500'000'000}, {"750 MB", 750'000'000}, {"1.5GB", 1'500'000'000},
      {"0", 0},                {"123456", 123456},    {"64k", 64'000},         {"1T", 1'000'000'000'000},
      {"12B", 12},             {"", std::nullopt},    {"-1G", std::nullopt},   {"2 gigs", std::nullopt},
      {"G", std::nullopt},     {"nan", std::nullopt}, {"1e30", std::nullopt},  {"3X", std::nullopt},
  };
  for (const auto& [text, bytes] : sizes) EXPECT_EQ(parseByteSize(text), bytes) << text;
  // From 1000 up, three significant digits are shown. The unit is chosen after rounding: 999600
  // would round to 1000 kB and so becomes 1.00 MB.
  const std::vector<std::pair<std::uint64_t, std::string>> shown{
      {0, "0 bytes"},          {1, "1 byte"},           {999, "999 bytes"},        {1000, "1.00 kB"},
      {12'345, "12.3 kB"},     {740'000'000, "740 MB"}, {1'920'000'000, "1.92 GB"}, {999'600, "1.00 MB"},
  };
  for (const auto& [bytes, text] : shown) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

// A file's work folder with a finished clean of `bytes` bytes, finished
// `minutesAgo` minutes ago.
std::string finishedWork(const std::string& cache, const std::string& name, std::size_t bytes, int minutesAgo) {
  const std::string folder = cache + "/" + name;
  const std::string run = newRunFolder(folder);
  testsupport::writeFile(run + "/after.wav", std::string(bytes, 'x'));
  keepWork(folder, {"/clips/" + name, 1.0, run});
  // Set after keepWork, since writing the record gives it the present time.
  fs::last_write_time(folder + "/quietlark-clean.json",
                      fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
  return folder;
}

TEST(WorkCache, PastItsLimitTheOldestFinishedWorkGoesFirst) {
  TempDir cache;
  const std::string oldest = finishedWork(cache.path(), "a", 4000, 30);
  const std::string older = finishedWork(cache.path(), "b", 3000, 20);
  const std::string latest = finishedWork(cache.path(), "c", 5000, 0);
  // A clean under way elsewhere: no record yet, never removed.
  const std::string running = newRunFolder(cache.file("d"));
  testsupport::writeFile(running + "/original.wav", std::string(6000, 'x'));
  // A second clean under way of a file cleaned before: its folder stays too.
  const std::string again = finishedWork(cache.path(), "e", 10, 60);
  const std::string againRun = newRunFolder(again);

  const CacheUse before = cacheUse(cache.path());
  // The sound files add up to 4000 + 3000 + 5000 + 6000 + 10 = 18010 bytes, and the bound above
  // leaves under 600 for the four records.
  EXPECT_GE(before.bytes, 18000u);
  EXPECT_LT(before.bytes, 18600u) << "the records are small";
  // Five folders are there, but "d" has no record and is not counted as a file, although its bytes
  // are.
  EXPECT_EQ(before.files, 4u);

  EXPECT_EQ(pruneWorkCache(cache.path(), 100'000, latest), std::vector<std::string>{}) << "within the limit";
  // Dropping the 4000 bytes of "a" brings the total just above 14010, within 15000, so pruning
  // stops before "b". Though "e" is older than both, it is passed over because it has a run under
  // way.
  EXPECT_EQ(pruneWorkCache(cache.path(), 15'000, latest), std::vector<std::string>{oldest});
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(older));
  // The file just cleaned stays, whatever its size, and so does the run under way.
  EXPECT_EQ(pruneWorkCache(cache.path(), 0, latest), std::vector<std::string>{older});
  EXPECT_TRUE(keptWork(latest));
  EXPECT_TRUE(fs::exists(running + "/original.wav"));
  EXPECT_TRUE(fs::exists(againRun));

  const CacheUse cleared = clearWorkCache(cache.path());
  // "c" and "e" still have records. Unlike pruning, clearing spares nothing: the unfinished runs
  // go too, which is why the bytes include the 6000 of "d".
  EXPECT_EQ(cleared.files, 2u);
  EXPECT_GE(cleared.bytes, 11000u);
  EXPECT_TRUE(fs::is_empty(cache.path()));
  EXPECT_EQ(cacheUse(cache.path()).bytes, 0u);
}

// A clean that does not finish leaves the last finished one's record and
// files; one that finishes replaces them.
TEST(WorkCache, OnlyAFinishedCleanReplacesTheKeptWork) {
  TempDir folder;
  const std::string first = newRunFolder(folder.path());
  testsupport::writeFile(first + "/after.wav", "first");
  keepWork(folder.path(), {"/clips/talk.mp4", 1.5, first});

  const std::string stopped = newRunFolder(folder.path());
  // Each run gets a folder of its own, so a new clean never writes over the files the record
  // points to.
  EXPECT_NE(stopped, first);
  testsupport::writeFile(stopped + "/original.wav", "half");
  testsupport::writeFile(stopped + "/clean_stereo.wav", "half");
  // The stopped run goes without a call to keepWork, so the record still names the first run.
  removeRunFolder(stopped);
  std::optional<KeptWork> kept = keptWork(folder.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->directory, first);
  EXPECT_EQ(kept->speed, 1.5);
  EXPECT_EQ(testsupport::readFile(first + "/after.wav"), "first");

  const std::string second = newRunFolder(folder.path());
  testsupport::writeFile(second + "/after.wav", "second");
  testsupport::writeFile(second + "/clean_stereo.wav", "left by a failed export");
  removeLeftovers(second);
  // This call both points the record at the new run and deletes the folder of the run it named
  // before.
  keepWork(folder.path(), {"/clips/talk.mp4", 1.0, second});
  kept = keptWork(folder.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->directory, second);
  EXPECT_FALSE(fs::exists(first)) << "the earlier clean's work is removed";
  EXPECT_FALSE(fs::exists(second + "/clean_stereo.wav"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no set order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{fs::path(second).filename().string(), "quietlark-clean.json"}));
}

// A record from before cleans had run folders names the file's folder itself.
TEST(WorkCache, ARecordWithoutARunFolderIsTheFilesFolder) {
  TempDir folder;
  // The record has no "work" field, and its speed is a whole number, which has to be read as 2.0.
  testsupport::writeFile(folder.file("quietlark-clean.json"), R"({"input":"/clips/talk.mp4","speed":2})");
  const std::optional<KeptWork> kept = keptWork(folder.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->directory, folder.path());
  EXPECT_EQ(kept->speed, 2.0);
}

}  // namespace
