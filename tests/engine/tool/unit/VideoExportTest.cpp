/*
 * Checks the ffmpeg argument list built for a video export, mostly as whole lists, so the order of
 * arguments matters as well as their presence. The expected lines are written out once, for the
 * Apple encoder table, and onLinux derives the Linux ones from them, so a new case covers both
 * tables. The remaining tests look at slices of the list: the rate limits of a software encode,
 * the muxer at the end, and the picture arguments when the speed is 1. No test here runs ffmpeg.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <ostream>

#include "engine/tool/VideoExport.h"

namespace {

using Arguments = std::vector<std::string>;

// exportCases spells these paths out again as literals with a "file:" prefix, so a change here
// needs the same change there.
const std::string input = "/in/clip.mov";
const std::string cleanAudio = "/w/clean_stereo.wav";
// The first member is the path to write, the second the extension that decides the container; the
// container tests below let the two differ.
const VideoOutput output{"/in/clip_quietlark.mov", ".mov"};

// An empty kbps stands for a source whose video bit rate is unknown. The colour flags are left as
// MediaFacts sets them; withColour fills them in.
MediaFacts factsOf(const std::string& codec, bool tenBit, std::optional<std::int64_t> kbps,
                   double fps = 30.0) {
  MediaFacts facts;
  facts.duration = 10.0;
  facts.hasAudio = true;
  facts.hasVideo = true;
  facts.videoCodec = codec;
  facts.tenBit = tenBit;
  facts.videoKbps = kbps;
  facts.fps = fps;
  return facts;
}

// Works on its own copy, so a call can wrap factsOf directly and the facts passed in stay
// unchanged.
MediaFacts withColour(MediaFacts facts, bool bt2020, bool hlg, bool pq) {
  facts.bt2020 = bt2020;
  facts.hlg = hlg;
  facts.pq = pq;
  return facts;
}

struct ExportCase {
  const char* name;
  MediaFacts facts;
  double speed;
  // Asks for the retry form of the command, which on the Apple table adds "-allow_sw 1" to a
  // re-encode and changes nothing in a copy.
  bool fallback;
  Arguments apple;  // the arguments after the runner's leading ones, on the Apple table
};

// The command lines as the Apple build runs them, paths named as files.
std::vector<ExportCase> exportCases() {
  // These six arguments come before the picture's own, and PictureAtSpeedOne relies on that count
  // when it slices the list. Input 0 is the source clip and input 1 the cleaned audio, which is
  // why the picture is mapped from 0 and the sound from 1.
  const Arguments head = {"-i", "file:/in/clip.mov", "-i", "file:/w/clean_stereo.wav", "-map", "0:v:0"};
  const Arguments tail = {"-map", "1:a:0", "-c:a", "aac_at", "-b:a", "256k", "-map_metadata", "0",
                          "-movflags", "+faststart", "-f", "mov", "file:/in/clip_quietlark.mov"};
  // Only the picture arguments differ between cases, so each case gives just those and gets the
  // shared head and tail around them.
  auto line = [&](const Arguments& middle) {
    Arguments all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Shared by the copy and re-encode cases, so that speed and the fallback flag alone account for
  // the differences between their lines.
  const MediaFacts hlgHevc = withColour(factsOf("hevc", true, 12000, 29.97), true, true, false);
  // The bit rate is the source's, raised to at least 8000k; the ceiling is 1.5 times that and the
  // buffer twice. A source of 5000 or of unknown rate gives 8000k, 12000k and 16000k, while 8001
  // gives 8001k, 12001k (12001.5 cut down) and 16002k. A speed of 1.0000005 still counts as 1 and
  // copies. Ten-bit H.264 is written as HEVC main10. Colour arguments appear only with bt2020,
  // where HLG or PQ picks the transfer curve and bt709 is used when neither is set.
  return {
      {"copy_at_speed_one", hlgHevc, 1.0, false, line({"-c:v", "copy"})},
      {"copy_just_below_the_threshold", hlgHevc, 1.0000005, true, line({"-c:v", "copy"})},
      {"hlg_hevc_ten_bit_at_two", hlgHevc, 2.0, false,
       line({"-vf", "setpts=PTS/2.000000,fps=29.970", "-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
             "-b:v", "12000k", "-maxrate", "18000k", "-bufsize", "24000k", "-profile:v", "main10",
             "-pix_fmt", "p010le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
             "-colorspace", "bt2020nc"})},
      {"hlg_hevc_retry", hlgHevc, 2.0, true,
       line({"-vf", "setpts=PTS/2.000000,fps=29.970", "-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
             "-b:v", "12000k", "-maxrate", "18000k", "-bufsize", "24000k", "-profile:v", "main10",
             "-pix_fmt", "p010le", "-allow_sw", "1", "-color_primaries", "bt2020", "-color_trc",
             "arib-std-b67", "-colorspace", "bt2020nc"})},
      {"h264_without_rate_at_half", factsOf("h264", false, std::nullopt), 0.5, false,
       line({"-vf", "setpts=PTS/0.500000,fps=30.000", "-c:v", "h264_videotoolbox", "-pix_fmt",
             "yuv420p", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k"})},
      {"h264_retry", factsOf("h264", false, std::nullopt), 0.5, true,
       line({"-vf", "setpts=PTS/0.500000,fps=30.000", "-c:v", "h264_videotoolbox", "-pix_fmt",
             "yuv420p", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k", "-allow_sw",
             "1"})},
      {"ten_bit_h264_becomes_hevc_main10", factsOf("h264", true, 20000, 25.0), 1.5, false,
       line({"-vf", "setpts=PTS/1.500000,fps=25.000", "-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
             "-b:v", "20000k", "-maxrate", "30000k", "-bufsize", "40000k", "-profile:v", "main10",
             "-pix_fmt", "p010le"})},
      {"eight_bit_hevc_has_no_profile", factsOf("hevc", false, 5000, 59.94), 0.75, false,
       line({"-vf", "setpts=PTS/0.750000,fps=59.940", "-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
             "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k"})},
      {"rate_just_above_the_floor", factsOf("h264", false, 8001), 2.0, false,
       line({"-vf", "setpts=PTS/2.000000,fps=30.000", "-c:v", "h264_videotoolbox", "-pix_fmt",
             "yuv420p", "-b:v", "8001k", "-maxrate", "12001k", "-bufsize", "16002k"})},
      {"bt2020_without_hlg_or_pq_is_bt709", withColour(factsOf("h264", false, 8000), true, false, false),
       2.0, false,
       line({"-vf", "setpts=PTS/2.000000,fps=30.000", "-c:v", "h264_videotoolbox", "-pix_fmt",
             "yuv420p", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k",
             "-color_primaries", "bt2020", "-color_trc", "bt709", "-colorspace", "bt2020nc"})},
      {"pq_bt2020", withColour(factsOf("hevc", true, std::nullopt), true, false, true), 2.0, false,
       line({"-vf", "setpts=PTS/2.000000,fps=30.000", "-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
             "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k", "-profile:v", "main10",
             "-pix_fmt", "p010le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
             "-colorspace", "bt2020nc"})},
      {"hlg_and_pq_without_bt2020_have_no_colour",
       withColour(factsOf("h264", false, 8000), false, true, true), 2.0, false,
       line({"-vf", "setpts=PTS/2.000000,fps=30.000", "-c:v", "h264_videotoolbox", "-pix_fmt",
             "yuv420p", "-b:v", "8000k", "-maxrate", "12000k", "-bufsize", "16000k"})},
  };
}

// The Linux table runs the same lines with Debian's software encoders and
// never adds the hardware fallback. In place of the bit rate with its 8000
// kb/s floor it asks for a constant quality, CRF 20 for H.264 and 22 for
// HEVC, held under the source's own rate when the probe found one.
Arguments onLinux(const Arguments& apple, const MediaFacts& facts) {
  // Values that differ between the tables only by name; an argument not listed here passes through
  // unchanged.
  const std::map<std::string, std::string> encoders = {{"h264_videotoolbox", "libx264"},
                                                       {"hevc_videotoolbox", "libx265"},
                                                       {"aac_at", "aac"},
                                                       {"p010le", "yuv420p10le"}};
  Arguments renamed;
  for (std::size_t i = 0; i < apple.size(); ++i) {
    // Drops the flag together with its value: this step skips the flag and the loop's own
    // increment skips the "1".
    if (apple[i] == "-allow_sw") {
      ++i;
      continue;
    }
    if (apple[i] == "-b:v") {
      // The codec is looked up in the untouched Apple list, because the quality value depends on
      // the encoder being written and not on the source's codec. Ten-bit H.264 therefore gets 22,
      // as it is encoded to HEVC.
      const bool hevc = std::find(apple.begin(), apple.end(), "hevc_videotoolbox") != apple.end();
      renamed.insert(renamed.end(), {"-crf", hevc ? "22" : "20"});
      // The ceiling here is the source's rate itself, with no floor and no 1.5 factor: 12000 gives
      // 12000k and a 24000k buffer. Without a known rate the quality value stands alone.
      if (facts.videoKbps) {
        const std::int64_t kbps = *facts.videoKbps;
        renamed.insert(renamed.end(), {"-maxrate", std::to_string(kbps) + "k", "-bufsize",
                                       std::to_string(kbps * 2) + "k"});
      }
      // The six entries from "-b:v" to the buffer's value must stay adjacent in the Apple lines.
      // This moves to the last of them and the loop steps past it.
      i += 5;  // the bit rate, the ceiling and the buffer
      continue;
    }
    auto found = encoders.find(apple[i]);
    renamed.push_back(found == encoders.end() ? apple[i] : found->second);
  }
  return renamed;
}

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class ExportArguments : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportArguments, AppleTable) {
  const ExportCase& c = GetParam();
  EXPECT_EQ(videoExportArguments(input, cleanAudio, output, c.facts, c.speed, appleVideoEncoders,
                                 c.fallback),
            c.apple);
}

// Passes the fallback flag on as well, so the retry cases show that it adds nothing with the Linux
// table.
TEST_P(ExportArguments, LinuxTable) {
  const ExportCase& c = GetParam();
  EXPECT_EQ(videoExportArguments(input, cleanAudio, output, c.facts, c.speed, linuxVideoEncoders,
                                 c.fallback),
            onLinux(c.apple, c.facts));
}

// The clip people sent: a 0.76 Mb/s phone video at 1.5x. The software
// encoder keeps its quality and stays near its rate, where the floor of the
// hardware table would have made it five times as large.
TEST(ExportArguments, ASoftwareReencodeFollowsTheSourcesRate) {
  const Arguments linux = videoExportArguments(input, cleanAudio, output, factsOf("h264", false, 760), 1.5,
                                               linuxVideoEncoders, false);
  // The closing "-map" belongs to the audio; including it shows that nothing else follows the
  // buffer size.
  const Arguments expected = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "20", "-maxrate", "760k",
                              "-bufsize", "1520k", "-map"};
  const auto start = std::find(linux.begin(), linux.end(), "-c:v");
  // Has to stop the test before the slice is taken: if "-c:v" were absent, start would equal end
  // and the range below would run past the list.
  ASSERT_GE(linux.end() - start, static_cast<long>(expected.size()));
  EXPECT_EQ(Arguments(start, start + static_cast<long>(expected.size())), expected);
  const Arguments apple = videoExportArguments(input, cleanAudio, output, factsOf("h264", false, 760), 1.5,
                                               appleVideoEncoders, false);
  EXPECT_NE(std::find(apple.begin(), apple.end(), "8000k"), apple.end()) << "the hardware table keeps its floor";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportArguments, ::testing::ValuesIn(exportCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(VideoEncoders, TheBuildUsesItsPlatformsTable) {
#ifdef __APPLE__
  // Compares addresses, so an equal copy of the table would not pass.
  EXPECT_EQ(&platformVideoEncoders(), &appleVideoEncoders);
#else
  EXPECT_EQ(&platformVideoEncoders(), &linuxVideoEncoders);
  // With no fallback arguments to add, a retry on this table has the same command line as the
  // first try.
  EXPECT_TRUE(linuxVideoEncoders.fallbackArguments.empty());
#endif
}

// The muxer is always named, from the extension the result will have, never
// from the name ffmpeg writes (a temporary one). ffmpeg's muxer for .m4v (the
// iPod one) takes H.264 but no HEVC: an HEVC picture goes to the plain MP4
// muxer.
struct ContainerCase {
  const char* name;
  // Includes the dot and may be in upper case, as it comes from a file name.
  std::string container;
  MediaFacts facts;
  double speed;
  std::string muxer;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class ContainerFormat : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerFormat, IsNamedForTheToolFromTheResultsExtension) {
  const ContainerCase& c = GetParam();
  // The ".part" ending gives no hint of the format, so the right muxer can only come from the
  // container passed beside it.
  const std::string written = "/in/a_quietlark" + c.container + ".part";
  const Arguments arguments = videoExportArguments(input, cleanAudio, {written, c.container}, c.facts, c.speed,
                                                   linuxVideoEncoders, false);
  // The output path is last and the muxer's name sits just before it, so five arguments from the
  // end cover the whole container part.
  const Arguments end(arguments.end() - 5, arguments.end());
  EXPECT_EQ(end, (Arguments{"-movflags", "+faststart", "-f", c.muxer, "file:" + written}));
}

// The codec that is written decides, not the source's: ten-bit H.264 at speed 2 becomes HEVC and
// so needs mp4 in an .m4v, while eight-bit H.264 gets ipod whether copied or re-encoded. The
// extension is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerFormat,
    ::testing::Values(ContainerCase{"hevc_copied", ".m4v", factsOf("hevc", false, 5000), 1.0, "mp4"},
                      ContainerCase{"upper_case_name", ".M4V", factsOf("hevc", false, 5000), 1.0, "mp4"},
                      ContainerCase{"ten_bit_h264_reencoded_as_hevc", ".m4v", factsOf("h264", true, 5000), 2.0,
                                    "mp4"},
                      ContainerCase{"h264_copied", ".m4v", factsOf("h264", false, 5000), 1.0, "ipod"},
                      ContainerCase{"h264_reencoded", ".m4v", factsOf("h264", false, 5000), 2.0, "ipod"},
                      ContainerCase{"hevc_into_mp4", ".mp4", factsOf("hevc", false, 5000), 1.0, "mp4"},
                      ContainerCase{"hevc_into_mov", ".mov", factsOf("hevc", true, 5000), 2.0, "mov"},
                      ContainerCase{"upper_case_mov", ".MOV", factsOf("h264", false, 5000), 1.0, "mov"}));

// At speed 1 the picture is copied only into a container that takes it as it
// is; any other is re-encoded, at its own frame rate.
TEST(PictureAtSpeedOne, IsCopiedWhereItFitsAndReencodedElsewhere) {
  struct Case {
    std::string codec;
    std::string container;
    bool copied;
  };
  // Fit depends on the pair and not on the codec alone: prores is copied into .mov but not .mp4,
  // and vp9 the other way round.
  for (const Case& c : {Case{"h264", ".mp4", true}, Case{"vp9", ".mp4", true}, Case{"av1", ".m4v", true},
                        Case{"mjpeg", ".mp4", true}, Case{"prores", ".mov", true}, Case{"vp8", ".mp4", false},
                        Case{"theora", ".mp4", false}, Case{"prores", ".mp4", false}, Case{"vp9", ".mov", false}}) {
    // 25 differs from the 30 that factsOf defaults to, so the fps=25.000 expected below must come
    // from these facts.
    const MediaFacts facts = factsOf(c.codec, false, std::nullopt, 25.0);
    // Checks the decision by itself as well as the arguments built from it, so the two can't drift
    // apart.
    EXPECT_EQ(copiesPicture(facts, c.container, 1.0), c.copied) << c.codec << " in " << c.container;
    const Arguments arguments =
        videoExportArguments(input, cleanAudio, {"/o.part", c.container}, facts, 1.0, linuxVideoEncoders, false);
    // Skips the six leading arguments and takes the next four, enough to tell the two forms apart.
    const Arguments picture(arguments.begin() + 6, arguments.begin() + 10);
    if (c.copied) {
      // The audio's "-map" directly after "copy" shows that no filter or encoder option is left on
      // a copied picture.
      EXPECT_EQ(picture, (Arguments{"-c:v", "copy", "-map", "1:a:0"})) << c.codec << " in " << c.container;
    } else {
      EXPECT_EQ(picture, (Arguments{"-vf", "setpts=PTS/1.000000,fps=25.000", "-c:v", "libx264"}))
          << c.codec << " in " << c.container;
    }
  }
}

}  // namespace
