#!/usr/bin/env bash
# Fresh machine to test results: installs dependencies, builds, runs every test.
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# The peers' tests, and the evaluation's end-to-end test with them, run in
# the evaluation's Python environment when it can be made (no recogniser).
scripts/setup-evaluation.sh ||
  echo "test.sh: the evaluation's Python environment could not be made; the peers' tests are skipped" >&2
# The corpus builder's test of a real neural voice runs when its environment is there.
scripts/setup-piper.sh || echo "test.sh: the neural voices' environment could not be made; its test is skipped" >&2
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
