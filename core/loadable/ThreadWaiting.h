#pragma once

// How the threads of the array library's pool wait for their next piece of
// work. The OpenMP runtime reads this from the environment once, while its
// library loads, before any code of ours in that library can run: a program
// sets it before it loads the library (the engine, before the core) or it
// starts again with it.
//
// By default the runtime's threads spin for a while before they sleep. Beside
// another busy program one of them loses its core, and every parallel region
// waits for it while the others spin on theirs; with passive waiting they
// sleep at once and leave their cores to it. Fewer threads than processors do
// not make up for spinning. The shipped model, `process` on 15 s, on a
// 15-processor machine that other programs kept busy (load 45 to 50):
// spinning, neither 15 threads nor 14 finished within 200 s (a real-time
// factor above 13); 15 threads spinning 10000 rounds (GOMP_SPINCOUNT), 5.1;
// waiting passively, 2.06 with 15 threads, 1.88 with 14, 2.2 with 8.

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "platform/Environment.h"

inline constexpr EnvironmentSetting kThreadWaiting{"OMP_WAIT_POLICY", "passive"};

// The variables by which a user chooses the waiting: with any of them set,
// the runtime waits as they chose.
inline constexpr const char* kThreadWaitingChoices[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};

inline bool threadWaitingChosen() {
  return std::any_of(std::begin(kThreadWaitingChoices), std::end(kThreadWaitingChoices),
                     [](const char* name) { return std::getenv(name) != nullptr; });
}
