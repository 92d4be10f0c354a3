#!/usr/bin/env bash
# Makes the README's picture of the desktop window (desktop/screenshot.png)
# from a real run: the window's test cleans a clip with the real engine on an
# X server of its own (Xvfb) and photographs each state into build/; the one
# after a mix change is shrunk to a small palette PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target desktop_window_network_tests
rm -f build/desktop-mixed.png
ctest --test-dir build --output-on-failure --no-tests=error -R '^Window\.CleansOpenedFiles'
ffmpeg -nostdin -loglevel error -y -i build/desktop-mixed.png \
  -filter_complex "scale=640:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse=dither=none" \
  desktop/screenshot.png
echo "desktop/screenshot.png: $(stat -c %s desktop/screenshot.png) bytes"
