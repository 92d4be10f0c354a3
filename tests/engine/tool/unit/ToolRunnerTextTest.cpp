/*
 * Table-driven checks of the text helpers that clean up a tool's output. Each table row carries an
 * input and its exact expected result, and one parameterised test per table runs the rows. The
 * UTF-8 rows spell their input as raw bytes, so the result doesn't depend on this source file's
 * encoding.
 */
#include <gtest/gtest.h>

#include "engine/tool/ToolRunner.h"
#include "engine/tool/ToolText.h"

namespace {

struct LastLinesCase {
  // Used both as the printed value and as the test's name suffix, so it must be unique within the
  // table and hold only letters, digits and underscores.
  const char* title;
  std::string text;
  int count;
  std::string expected;
};

void PrintTo(const LastLinesCase& testCase, std::ostream* os) { *os << testCase.title; }

class LastLines : public testing::TestWithParam<LastLinesCase> {};

TEST_P(LastLines, KeepsTheLastNonEmptyLines) {
  EXPECT_EQ(lastLines(GetParam().text, GetParam().count), GetParam().expected);
}

// Blank lines are dropped before counting: the last 2 of "a, blank, blank, b, blank, c" are b and
// c. Only the ends of the joined result are trimmed, so " second" keeps its leading space. The
// literal is split after \xA0 because the following "a" would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastLines,
    testing::Values(
        LastLinesCase{"eight_lines_and_trailing_blanks", "1\n2\n3\n4\n5\n6\n7\n8\n\n\n", 6, "3\n4\n5\n6\n7\n8"},
        LastLinesCase{"fewer_than_asked", "only\n", 3, "only"},
        LastLinesCase{"blank_lines_never_count", "a\n\n\nb\n\nc", 2, "b\nc"},
        LastLinesCase{"empty", "", 6, ""},
        LastLinesCase{"all_blank", " \n\t\n \n", 3, ""},
        LastLinesCase{"trims_both_ends_only", "  \n  first\n second  \n\n", 6, "first\n second"},
        LastLinesCase{"unicode_spaces_trimmed", "\xC2\xA0" "a\nb\xE3\x80\x80\xE2\x80\xA8", 6, "a\nb"},
        LastLinesCase{"count_zero", "a\nb", 0, ""}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

struct DecodeCase {
  const char* title;
  std::string bytes;
  std::string text;
};

void PrintTo(const DecodeCase& testCase, std::ostream* os) { *os << testCase.title; }

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, ReplacesEachIllFormedPart) { EXPECT_EQ(decodeUtf8(GetParam().bytes), GetParam().text); }

const std::string fffd = "\xEF\xBF\xBD";

// A cut-off but so far valid sequence gives one replacement: E2 82 before "x" is one. Bytes that
// can't begin or continue a valid sequence count singly, so the surrogate ED A0 80 gives three.
// The NUL row passes its length, since a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8,
    testing::Values(DecodeCase{"ascii", "Duration: 00:00:01", "Duration: 00:00:01"},
                    DecodeCase{"valid_multibyte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
                    DecodeCase{"stray_bytes", "a\xFF" "b\x80", "a" + fffd + "b" + fffd},
                    DecodeCase{"truncated_sequence_is_one_replacement", "\xE2\x82" "x", fffd + "x"},
                    DecodeCase{"truncated_at_end", "x\xF0\x9F\x8E", "x" + fffd},
                    DecodeCase{"overlong", "\xC0\xAF", fffd + fffd},
                    DecodeCase{"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
                    DecodeCase{"above_unicode", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                    DecodeCase{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& testCase) { return std::string(testCase.param.title); });

TEST(TrimWhitespace, KeepsNewlinesWhenAskedTo) {
  EXPECT_EQ(trimWhitespace("\t\xE2\x80\x83 Stream #0:0\r\n", false), "Stream #0:0\r\n");
  EXPECT_EQ(trimWhitespace("\t\xE2\x80\x83 Stream #0:0\r\n", true), "Stream #0:0");
}

}  // namespace
