/*
 * Runs parseCommandLine on argument lists and checks both outcomes. Lists it accepts are compared
 * option by option with a HostOptions built by hand; lists it refuses must throw UsageError with
 * exactly the text in the table, so rewording a message means changing its row here. The cache
 * command and the ends of the number ranges have tests of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/CommandLine.h"

namespace {

using Arguments = std::vector<std::string>;

struct Accepted {
  Arguments arguments;
  HostOptions expected;
};

// Sets only the command and the files. The other options keep their defaults, so a row built from
// this also checks that parsing left them alone.
HostOptions cleanOf(Arguments files) {
  HostOptions options;
  options.command = HostCommand::clean;
  options.files = std::move(files);
  return options;
}

TEST(CommandLine, AcceptedForms) {
  HostOptions everything = cleanOf({"a.mp4", "b.mov"});
  everything.mix = 0.25;
  everything.mixGiven = true;
  everything.speed = 1.5;
  everything.exportKind = "audio";
  everything.outputDir = "out";
  everything.weights = "m.safetensors";
  everything.json = true;
  // After a bare -- the rest are files: --json lands in files here, and json must keep its
  // default.
  HostOptions dashed = cleanOf({"-odd.mp4", "--json"});
  HostOptions remix;
  remix.command = HostCommand::remix;
  remix.files = {"a.mp4"};
  // remix is refused without --mix, yet a share of 0 is a valid one: mixGiven records that it was
  // given.
  remix.mix = 0.0;
  remix.mixGiven = true;
  remix.exportKind = "video";
  // Left at the defaults: -h after clean a.mp4 must give the same options as --help alone, with
  // the command and file before it dropped.
  HostOptions help;

  const std::vector<Accepted> cases{
      {{"clean", "a.mp4"}, cleanOf({"a.mp4"})},
      {{"clean", "a.mp4", "--mix", "0.25", "--speed=1.5", "--audio", "--output-dir", "out", "--weights",
        "m.safetensors", "--json", "b.mov"},
       everything},
      {{"clean", "--", "-odd.mp4", "--json"}, dashed},
      {{"remix", "--mix=0", "--video", "a.mp4"}, remix},
      {{"remix", "--mix", "0%", "--video", "a.mp4"}, remix},
      {{"clean", "a.mp4", "--mix", "25%", "--speed=1.5", "--audio", "--output-dir", "out", "--weights",
        "m.safetensors", "--json", "b.mov"},
       everything},
      {{"--help"}, help},
      {{"clean", "a.mp4", "-h"}, help},
      {{"help"}, help},
  };
  for (const Accepted& c : cases) {
    // A UsageError here would leave the test body, so the rows after it would not run.
    const HostOptions options = parseCommandLine(c.arguments);
    const std::string line = testing::PrintToString(c.arguments);
    EXPECT_EQ(options.command, c.expected.command) << line;
    EXPECT_EQ(options.files, c.expected.files) << line;
    // Comparing doubles exactly works because 0.25 and 0 have exact binary forms; 25% must come
    // out as the same 0.25.
    EXPECT_EQ(options.mix, c.expected.mix) << line;
    EXPECT_EQ(options.mixGiven, c.expected.mixGiven) << line;
    EXPECT_EQ(options.speed, c.expected.speed) << line;
    EXPECT_EQ(options.exportKind, c.expected.exportKind) << line;
    EXPECT_EQ(options.outputDir, c.expected.outputDir) << line;
    EXPECT_EQ(options.weights, c.expected.weights) << line;
    EXPECT_EQ(options.json, c.expected.json) << line;
  }
}

struct Refused {
  Arguments arguments;
  std::string message;
};

TEST(CommandLine, RefusedFormsSayWhatToChange) {
  // A first word with a dot or a slash gets the hint to clean it, while clena gets the list of
  // commands. The nan row matters because both < and > answer false for it, so a check for values
  // outside the range would let it through.
  const std::vector<Refused> cases{
      {{}, "no command given"},
      {{"clena", "a.mp4"}, "unknown command \"clena\" (the commands are clean, remix and cache)"},
      {{"clean"}, "no file given"},
      {{"clean", "a.mp4", "--loud"}, "unknown option --loud"},
      {{"clean", "a.mp4", "--mix"}, "--mix needs a value"},
      {{"clean", "a.mp4", "--mix", "1.5"}, "--mix takes a number from 0 to 1, not \"1.5\""},
      {{"clean", "a.mp4", "--mix", "0,5"}, "--mix takes a number from 0 to 1, not \"0,5\""},
      {{"clean", "a.mp4", "--mix", "nan"}, "--mix takes a number from 0 to 1, not \"nan\""},
      {{"clean", "a.mp4", "--mix="}, "--mix takes a number from 0 to 1, not \"\""},
      {{"clean", "a.mp4", "--mix", "150%"}, "--mix takes a share from 0% to 100%, not \"150%\""},
      {{"clean", "a.mp4", "--mix", "%"}, "--mix takes a share from 0% to 100%, not \"%\""},
      {{"talk.mp4"}, "\"talk.mp4\" is not a command: to clean it, run quietlark clean talk.mp4"},
      {{"clips/talk"}, "\"clips/talk\" is not a command: to clean it, run quietlark clean clips/talk"},
      {{"clean", "a.mp4", "--speed", "0.05"}, "--speed takes a number from 0.1 to 100, not \"0.05\""},
      {{"clean", "a.mp4", "--speed", " 2"}, "--speed takes a number from 0.1 to 100, not \" 2\""},
      {{"clean", "a.mp4", "--audio", "--video"}, "choose one of --audio and --video"},
      {{"clean", "a.mp4", "--json=yes"}, "--json takes no value"},
      {{"remix", "a.mp4"}, "remix needs --mix: the share of the cleaned sound, 0 to 1"},
      {{"remix", "a.mp4", "--mix", "1", "--speed", "2"},
       "--speed is for clean only: remix uses the speed of its clean"},
      {{"remix", "a.mp4", "--mix", "1", "--weights", "m"}, "--weights is for clean only: remix does not run the model"},
      {{"cache", "a.mp4"}, "cache takes no file (quietlark cache [--clear])"},
      {{"cache", "--mix", "1"}, "--mix is not for cache"},
      {{"cache", "--clean"}, "unknown option --clean"},
      {{"clean", "a.mp4", "--clear"}, "--clear is for cache only"},
  };
  for (const Refused& c : cases) {
    try {
      parseCommandLine(c.arguments);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without returning,
      // so the remaining rows still run.
      ADD_FAILURE() << "accepted " << testing::PrintToString(c.arguments);
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.message) << testing::PrintToString(c.arguments);
    }
  }
}

TEST(CommandLine, TheCacheCommand) {
  const HostOptions shown = parseCommandLine({"cache"});
  EXPECT_EQ(shown.command, HostCommand::cache);
  EXPECT_FALSE(shown.clearCache);
  EXPECT_TRUE(parseCommandLine({"cache", "--clear"}).clearCache);
}

// Both ends belong to their ranges, and 0.1 must parse to the same double as the literal.
// Repeating --audio is no conflict, unlike --audio with --video.
TEST(CommandLine, RangeEndsAreAccepted) {
  EXPECT_EQ(parseCommandLine({"clean", "a", "--speed", "0.1"}).speed, 0.1);
  EXPECT_EQ(parseCommandLine({"clean", "a", "--speed", "100"}).speed, 100.0);
  EXPECT_EQ(parseCommandLine({"clean", "a", "--mix", "0"}).mix, 0.0);
  EXPECT_EQ(parseCommandLine({"clean", "a", "--mix", "1e0"}).mix, 1.0);
  EXPECT_EQ(parseCommandLine({"clean", "a", "--audio", "--audio"}).exportKind, "audio");
}

}  // namespace
