#!/usr/bin/env bash
# Fresh machine to sanitized test results: installs dependencies, builds the
# engine, its libraries and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/, and runs the tests there.
#
#   scripts/test-sanitized.sh [label ...]   (unit, media, network; all by default)
#
# Only the tests of the given labels are built and run.
set -euo pipefail
cd "$(dirname "$0")/.."
labels=("$@")
[ ${#labels[@]} -gt 0 ] || labels=(unit media network)
list=$(IFS=';'; echo "${labels[*]}")
pattern=$(IFS='|'; echo "^(${labels[*]})\$")
scripts/setup.sh
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIETLARK_SANITIZE=ON \
  -DQUIETLARK_BUILD_BENCH=OFF -DQUIETLARK_TEST_LABELS="$list"
cmake --build build-sanitize -j"$(nproc)"
source tests/sanitizer/options.sh
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -L "$pattern"
