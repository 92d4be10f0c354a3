#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input. libFuzzer keeps the input that
// breaks one as a finding, as it does for a crash.
inline void fuzzCheck(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}
