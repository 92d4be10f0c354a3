#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then the installed programs run as
# a person runs them, from a folder of their own that is neither the build
# tree nor the prefix: the engine's `process` with the installed model, and
# `quietlark clean` with no --weights, which must find that model itself.
# The engine must load its core from the prefix's private library folder;
# a library of the same name in the working folder must not stand in for it.
#   installed-run-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "installed-run-test: $*" >&2; exit 1; }
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null

# Nothing of the build tree is reached from the installed programs.
for program in "$prefix"/bin/* "$prefix"/lib/quietlark/*.so; do
  if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "$program still searches the build tree for libraries"
  fi
done
[ ! -e "$prefix/bin/libquietlark_enhancement_core.so" ] || fail "the core is installed beside the programs"
model=$prefix/share/quietlark/models/default.safetensors
cmp -s "$model" "$source/models/default.safetensors" || fail "the installed model is not the shipped one"

# Every program names itself and the project's version.
version=$(sed -n 's/^project(quietlark_engine VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
for program in quietlark_engine quietlark quietlark-desktop; do
  [ -x "$prefix/bin/$program" ] || continue
  line=$("$prefix/bin/$program" --version)
  [[ $line == "$program $version"* ]] || fail "$program --version says \"$line\""
done

# A short clip of speech in noise, with a picture.
work=$scratch/elsewhere
mkdir -p "$work" "$scratch/home"
cd "$work"
espeak-ng -w speech.wav "The installed engine cleans this sentence from the noise around it."
ffmpeg -loglevel error -i speech.wav -f lavfi -i "anoisesrc=color=pink:amplitude=0.05" \
  -f lavfi -i "testsrc=size=160x120:rate=10" \
  -filter_complex "[0:a][1:a]amix=inputs=2:duration=first[a]" -map 2:v -map "[a]" -shortest \
  -c:v libx264 -pix_fmt yuv420p -c:a aac talk.mp4
echo "not a library" > libquietlark_enhancement_core.so

events=$(env -u QUIETLARK_WEIGHTS "$prefix/bin/quietlark_engine" process --input talk.mp4 --work-dir w \
           --export audio --weights "$model") || fail "the installed engine failed: $events"
last=$(tail -n 1 <<< "$events")
[[ $last == *'"event":"done"'* ]] || fail "the installed engine ended with $last"
[ -s talk_quietlark.wav ] || fail "the installed engine wrote no talk_quietlark.wav"

env -u QUIETLARK_WEIGHTS -u XDG_CACHE_HOME HOME="$scratch/home" "$prefix/bin/quietlark" clean talk.mp4 \
  > clean.log 2>&1 || { cat clean.log >&2; fail "the installed quietlark clean failed"; }
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 talk_quietlark.mp4 | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "the installed quietlark wrote a result with streams: $streams"
echo "installed-run-test: the installed engine and quietlark cleaned talk.mp4 from $work"
