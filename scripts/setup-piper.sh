#!/usr/bin/env bash
# Makes the Python environment of the corpus builder's neural voices in DIR
# (default build/piper-venv, which git ignores) from the pinned, hashed set in
# corpus/builder/requirements-piper.txt. The builder itself runs on Debian's
# python3 and starts this environment's python for the voices. A set already
# installed is not fetched again.
#   scripts/setup-piper.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/piper-venv}
requirements=corpus/builder/requirements-piper.txt

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! /usr/bin/python3 -c 'import ensurepip, venv' 2>/dev/null; then
  sudo_if_needed apt-get update
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3-venv
fi

stamp="$dir/.installed-piper"
[ -x "$dir/bin/python" ] || /usr/bin/python3 -m venv "$dir"
if ! cmp -s "$requirements" "$stamp"; then
  "$dir/bin/pip" install --quiet --require-hashes --no-deps -r "$requirements"
  cp "$requirements" "$stamp"
fi
