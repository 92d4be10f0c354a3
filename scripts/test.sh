#!/usr/bin/env bash
# Fresh machine to test results: installs dependencies, builds, runs every test.
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# The evaluation's end-to-end test runs RNNoise too when it is installed.
scripts/setup-rnnoise.sh || echo "test.sh: RNNoise could not be installed; the evaluation test goes without it" >&2
# The corpus builder's test of a real neural voice runs when its environment is there.
scripts/setup-piper.sh || echo "test.sh: the neural voices' environment could not be made; its test is skipped" >&2
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
