/*
 * Feeds checkToolOutcome pairs of exit status and diagnostics, and sorts the result into no error,
 * a full disk or the caller's code. No tool is run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "engine/protocol/EngineError.h"
#include "engine/tool/ToolOutcome.h"

namespace {

// What a run's end can look like, as ffmpeg 5.1 prints it.
struct OutcomeCase {
  const char* title;
  // Not enough by itself: some cases below end with status 0 and still have to fail.
  int status;
  std::string diagnostics;
  const char* raised;  // "none", "disk" or "code"
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.title; }

// Ends in a carriage return without a newline, so a message printed after it shares its line
// unless \r also ends one.
const std::string statusLine = "size=       4kB time=00:00:00.02 bitrate=1575.9kbits/s speed= 602x    \r";

// A full disk must arrive as a system_error holding ENOSPC, and other failures as an EngineError
// with the code passed in. The checks use EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string outcomeOf(const OutcomeCase& c) {
  try {
    checkToolOutcome(c.status, c.diagnostics, "extract_failed");
    return "none";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
    return "disk";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.code, "extract_failed");
    return "code";
  }
}

class ToolOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ToolOutcome, TellsAFailedRunFromOneThatDidItsWork) { EXPECT_EQ(outcomeOf(GetParam()), GetParam().raised); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOutcome,
    testing::Values(
        OutcomeCase{"success", 0, "Output #0, wav, to 'file:/w/original.wav':\n" + statusLine, "none"},
        OutcomeCase{"failure", 1, "file:/in.mp4: Invalid data found when processing input\n", "code"},
        OutcomeCase{"trailer_unwritten_on_a_full_disk_with_status_zero", 0,
                    statusLine + "Error writing trailer of file:/w/original.wav: No space left on device\n"
                                 "video:0kB audio:192kB\nError closing file file:/w/original.wav: No space left on device\n",
                    "disk"},
        OutcomeCase{"frame_unwritten_on_a_full_disk", 1,
                    "av_interleaved_write_frame(): No space left on device\n[aac @ 0x1] Qavg: 61388.188\n", "disk"},
        OutcomeCase{"trailer_unwritten_for_another_reason", 0,
                    "Error writing trailer of file:/w/out.mp4: Input/output error\n", "code"},
        OutcomeCase{"file_unclosed", 0, "Error closing file file:/w/out.mp4: Input/output error\n", "code"},
        // A file name is no report of the disk: it stands inside a line, and
        // a run with status 0 and no unwritten output succeeded.
        OutcomeCase{"name_of_the_input_alone", 0, "Input #0, wav, from 'file:/in/No space left on device.wav':\n",
                    "none"},
        OutcomeCase{"name_inside_a_failure", 1, "file:/in/x: No space left on device.mp4: Invalid data\n", "code"}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

}  // namespace
