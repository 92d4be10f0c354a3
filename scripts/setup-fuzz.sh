#!/usr/bin/env bash
# The packages of scripts/setup.sh, then clang with libFuzzer and its OpenMP
# runtime for the fuzzing build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  clang libclang-rt-14-dev libomp-14-dev
