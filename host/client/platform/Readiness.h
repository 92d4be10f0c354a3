#pragma once

#include <vector>

// Waits until one of `descriptors` can be read without blocking (data, end of
// file or an error) or `timeoutMs` milliseconds have passed. Returns one flag
// per descriptor; a negative descriptor is skipped and never ready. A caught
// signal ends the wait early with no flag set.
std::vector<bool> waitReadable(const std::vector<int>& descriptors, int timeoutMs);
