#!/usr/bin/env bash
# Makes the evaluation's Python environment in DIR (default
# build/evaluation-venv, which git ignores) from the pinned, hashed set in
# evaluation/python/requirements.txt: the field's measures (PESQ, STOI, DNSMOS)
# and the peers (DeepFilterNet 3, RNNoise, noisereduce). With --recogniser it
# adds the word-error measure's recogniser (evaluation/python/
# requirements-recogniser.txt: an array library of several GB), which only
# scripts/evaluate.sh asks for. A set already installed is not fetched again.
#   scripts/setup-evaluation.sh [--recogniser] [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
recogniser=no
if [ "${1:-}" = --recogniser ]; then recogniser=yes; shift; fi
dir=${1:-build/evaluation-venv}

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# pesq builds from source: the compiler and Python's headers.
if ! /usr/bin/python3 -c 'import ensurepip, sysconfig, os, sys; sys.exit(not os.path.exists(sysconfig.get_paths()["include"] + "/Python.h"))' 2>/dev/null \
    || ! command -v gcc >/dev/null; then
  sudo_if_needed apt-get update
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3-venv python3-dev gcc
fi

install_locked() {  # requirements file, stamp name
  local stamp="$dir/.installed-$2"
  if ! cmp -s "$1" "$stamp"; then
    "$dir/bin/pip" install --quiet --require-hashes --no-deps -r "$1"
    cp "$1" "$stamp"
  fi
}
[ -x "$dir/bin/python" ] || /usr/bin/python3 -m venv "$dir"
install_locked evaluation/python/requirements.txt measures
if [ "$recogniser" = yes ]; then install_locked evaluation/python/requirements-recogniser.txt recogniser; fi
