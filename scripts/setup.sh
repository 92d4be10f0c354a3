#!/usr/bin/env bash
# Installs every build, test and demo dependency from Debian 12's packages.
set -euo pipefail
packages=(
  g++ cmake make pkg-config git
  libtorch-dev libopenblas0-pthread libfftw3-dev libsndfile1-dev nlohmann-json3-dev
  libgtest-dev ffmpeg espeak-ng sox locales tmux
  python3 python3-numpy python3-scipy python3-soundfile
  # The texts the corpus builder's tests have voices read (espeak-ng's Spanish
  # corpus, the neural voices' English); scripts/make-corpus.sh installs those
  # of the whole corpus.
  fortunes-es wspanish fortunes-min wamerican
  # The desktop window (Qt 6 Widgets and Multimedia, whose ffmpeg back end
  # plays the sound), the X server without a screen its tests run it on, and
  # the checker of its freedesktop entry.
  qt6-base-dev qt6-multimedia-dev xvfb xauth desktop-file-utils shared-mime-info
)
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
sudo_if_needed apt-get update
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
