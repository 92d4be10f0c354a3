// The thread count the kernels and the array library run with.
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "core/ComputeThreads.h"

namespace {

struct ThreadCase {
  const char* variable;  // OMP_NUM_THREADS, or null when unset
  unsigned cores;
  int expected;
};

// The null check has to come first, because a std::string cannot be built from a null pointer.
void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << (c.variable ? "OMP_NUM_THREADS=" + std::string(c.variable) : std::string("OMP_NUM_THREADS unset")) << ", "
      << c.cores << " cores";
}

class ThreadCount : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCount, FollowsTheUserElseEveryCore) {
  const ThreadCase p = GetParam();
  EXPECT_EQ(computeThreadCount(p.variable, p.cores), p.expected) << (p.variable ? p.variable : "(unset)");
}

// A whole number above zero is taken as it is, even beyond the cores (16 on 8). Zero, a negative,
// trailing characters, overflow, an empty or an unset variable fall back to the core count, and 0
// cores give 1 thread.
INSTANTIATE_TEST_SUITE_P(
    Values, ThreadCount,
    ::testing::Values(ThreadCase{nullptr, 8, 8}, ThreadCase{"", 8, 8}, ThreadCase{"3", 8, 3},
                      ThreadCase{"16", 8, 16}, ThreadCase{"0", 8, 8}, ThreadCase{"-2", 8, 8},
                      ThreadCase{"4x", 8, 8}, ThreadCase{"99999999999999999999", 8, 8},
                      ThreadCase{nullptr, 0, 1}));

}  // namespace
