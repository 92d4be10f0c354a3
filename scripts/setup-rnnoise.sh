#!/usr/bin/env bash
# Installs RNNoise, one of the peers of the evaluation table, into DIR
# (default build/rnnoise-wasm, ignored by git): npm's @jitsi/rnnoise-wasm at
# the version and hash pinned in evaluation/rnnoise/package-lock.json (npm ci
# refuses a package that does not match; no install scripts run), and our
# runner beside it. node and npm come from Debian when the machine lacks them.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/rnnoise-wasm}

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo_if_needed apt-get update
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nodejs npm
fi

mkdir -p "$dir"
cp evaluation/rnnoise/denoise.mjs "$dir/"
# The package is fetched again only when the pinned version changes.
if ! cmp -s evaluation/rnnoise/package-lock.json "$dir/package-lock.json" || [ ! -f "$dir/rnnoise-sync.mjs" ]; then
  cp evaluation/rnnoise/package.json evaluation/rnnoise/package-lock.json "$dir/"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  # The package ships an ES module under a .js name without declaring its
  # type; under a .mjs name node loads it as what it is.
  cp "$dir/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise-sync.js" "$dir/rnnoise-sync.mjs"
fi
