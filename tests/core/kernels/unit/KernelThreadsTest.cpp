// The thread count the kernels and the array library run with.
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

#include "core/ComputeThreads.h"

namespace {

struct ThreadCase {
  const char* variable;  // OMP_NUM_THREADS, or null when unset
  unsigned cpus;
  std::optional<double> timeLimit;
  int expected;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << (c.variable ? "OMP_NUM_THREADS=" + std::string(c.variable) : std::string("OMP_NUM_THREADS unset")) << ", "
      << c.cpus << " cpus, time limit " << (c.timeLimit ? std::to_string(*c.timeLimit) : std::string("none"));
}

class ThreadCount : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCount, FollowsTheUserElseTheCpusAllowedLessHeadroom) {
  const ThreadCase p = GetParam();
  EXPECT_EQ(computeThreadCount({p.variable, p.cpus, p.timeLimit}), p.expected);
}

const std::optional<double> none;

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadCount,
    ::testing::Values(
        // The user's count wins over everything the machine says.
        ThreadCase{"3", 8, none, 3}, ThreadCase{"16", 8, none, 16}, ThreadCase{"5", 8, 2.0, 5},
        // A value that is not a positive whole number is no request.
        ThreadCase{"", 8, none, 7}, ThreadCase{"0", 8, none, 7}, ThreadCase{"-2", 8, none, 7},
        ThreadCase{"4x", 8, none, 7}, ThreadCase{"99999999999999999999", 8, none, 7},
        // Headroom: one CPU left to the rest of the machine from four on.
        ThreadCase{nullptr, 15, none, 14}, ThreadCase{nullptr, 4, none, 3}, ThreadCase{nullptr, 3, none, 3},
        ThreadCase{nullptr, 2, none, 2}, ThreadCase{nullptr, 1, none, 1}, ThreadCase{nullptr, 0, none, 1},
        // A time limit tighter than the processors counts, rounded up; a looser one does not.
        ThreadCase{nullptr, 15, 4.0, 3}, ThreadCase{nullptr, 15, 1.5, 2}, ThreadCase{nullptr, 15, 0.2, 1},
        ThreadCase{nullptr, 4, 32.0, 3}, ThreadCase{nullptr, 15, 0.0, 14}));

TEST(ThreadCountText, NamesTheCountForPeople) {
  EXPECT_EQ(threadCountText(1), "1 thread");
  EXPECT_EQ(threadCountText(14), "14 threads");
}

}  // namespace
