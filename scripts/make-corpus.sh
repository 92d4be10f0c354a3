#!/usr/bin/env bash
# Builds the training corpus from Debian packages: clean speech and noise as
# 48 kHz mono FLAC with a manifest, into DIR (default: $QUIETLARK_DATA, else
# data/corpus). Installs what it reads first, and the neural voices' Python
# environment (scripts/setup-piper.sh). Re-running resumes: files already
# made are kept and the manifest is rebuilt. Extra options go to the builder
# (corpus/builder/make_corpus.py --help), e.g. --workers 4.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${QUIETLARK_DATA:-data/corpus}"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then dir="$1"; shift; fi

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
apt_install() {
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

builder=corpus/builder/make_corpus.py
if [ -z "${QUIETLARK_CORPUS_NO_INSTALL:-}" ]; then
  sudo_if_needed apt-get update
  apt_install python3 python3-numpy python3-scipy python3-soundfile ffmpeg
  mapfile -t packages < <(/usr/bin/python3 "$builder" --list-packages)
  # One missing package must not stop the others: when the whole set fails,
  # each is tried alone and the ones that cannot be installed are named.
  if ! apt_install "${packages[@]}"; then
    for package in "${packages[@]}"; do
      apt_install "$package" >/dev/null 2>&1 || echo "cannot install $package: its files are skipped" >&2
    done
  fi
  # The neural voices' own Python environment; without it their files are
  # skipped and named.
  scripts/setup-piper.sh || echo "cannot make the neural voices' environment: their files are skipped" >&2
fi

start=$(date +%s)
/usr/bin/python3 "$builder" "$dir" "$@"
echo "corpus built in $(( $(date +%s) - start )) s: $dir"
