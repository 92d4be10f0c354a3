#!/usr/bin/env bash
# The Debian package as a new user gets it: scripts/package.sh builds it, then
# in a minimal Debian 12 tree made with debootstrap (nothing but the base
# system) `apt-get install ./quietlark_*.deb` installs it with what it depends
# on, a user who is not root cleans a video with `quietlark clean`,
# quietlark-desktop starts under Xvfb and shows its window, and
# `apt-get purge` leaves none of the package's files behind.
# Needs root for the tree (sudo is used when not run as root); about ten
# minutes, most of it debootstrap and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)
start=$SECONDS
say() { echo "test-package.sh: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

# The package is built as whoever runs this; the tree needs root.
if [ "${1:-}" != --package-built ]; then
  scripts/package.sh
  if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" --package-built; fi
fi
[ "$(id -u)" -eq 0 ] || fail "run as root for the Debian tree"
version=$(grep -o 'CPACK_PACKAGE_VERSION "[^"]*"' build/CPackConfig.cmake | cut -d'"' -f2)
package=build/quietlark_${version}_amd64.deb
[ -f "$package" ] || fail "no $package"
command -v debootstrap > /dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap > /dev/null

tree=$(mktemp -d /var/tmp/quietlark-package-test.XXXXXX)
# The tree's root is /, which every user must be able to enter.
chmod 755 "$tree"
unmount() {
  for m in dev sys proc; do umount -R -l "$tree/$m" 2> /dev/null || true; done
}
cleanup() {
  unmount
  # Never remove a tree that still has the machine's /dev or /sys inside it.
  if grep -q " $tree/" /proc/mounts; then
    say "something is still mounted under $tree; left in place"
  else
    rm -rf "$tree"
  fi
}
trap cleanup EXIT

# The archive this machine uses, as its apt sources name it.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2> /dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2> /dev/null || true)
[ -n "$mirror" ] || fail "no Debian archive found in the apt sources"
say "debootstrap of a minimal Debian 12 tree in $tree"
debootstrap --variant=minbase bookworm "$tree" "$mirror" > "$tree.debootstrap.log" 2>&1 ||
  { tail -20 "$tree.debootstrap.log" >&2; fail "debootstrap failed"; }
rm -f "$tree.debootstrap.log"
# Reached as this machine reaches the archive and its updates: its names, its
# resolver, its certificate authorities and its apt sources.
for f in /etc/hosts /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt /etc/apt/sources.list; do
  [ -f "$f" ] && { mkdir -p "$tree$(dirname "$f")"; cp "$f" "$tree$f"; }
done
if compgen -G "/etc/apt/sources.list.d/*.sources" > /dev/null; then
  cp /etc/apt/sources.list.d/*.sources "$tree/etc/apt/sources.list.d/"
  rm -f "$tree/etc/apt/sources.list"
fi
mount -t proc proc "$tree/proc"
mount --rbind /sys "$tree/sys"; mount --make-rslave "$tree/sys"
mount --rbind /dev "$tree/dev"; mount --make-rslave "$tree/dev"
in_tree() {
  chroot "$tree" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$1"
}
as_user() {
  in_tree "cd /home/ana && runuser -u ana -- env -i HOME=/home/ana PATH=/usr/bin:/bin LANG=C.UTF-8 bash -euo pipefail -c '$1'"
}

say "apt-get install ./$(basename "$package")"
cp "$package" "$tree/tmp/"
in_tree "apt-get update -q > /dev/null && apt-get install -y -q /tmp/$(basename "$package") > /tmp/install.log 2>&1" ||
  { tail -30 "$tree/tmp/install.log" >&2; fail "the package does not install"; }
in_tree "dpkg-query -L quietlark" | while read -r path; do [ -d "$tree$path" ] || echo "$path"; done > "$tree/tmp/files"
[ -s "$tree/tmp/files" ] || fail "dpkg lists no files of quietlark"

# A short video of speech in noise, made here: the tree has no speech synthesiser.
in_tree "useradd --create-home --shell /bin/bash ana"
espeak-ng -w "$tree/tmp/speech.wav" "Installed from its package, quietlark cleans this sentence from the noise."
ffmpeg -loglevel error -i "$tree/tmp/speech.wav" -f lavfi -i "anoisesrc=color=pink:amplitude=0.05" \
  -f lavfi -i "testsrc=size=320x240:rate=25" \
  -filter_complex "[0:a][1:a]amix=inputs=2:duration=first[a]" -map 2:v -map "[a]" -shortest \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$tree/home/ana/talk.mp4"
in_tree "chown ana:ana /home/ana/talk.mp4"

say "quietlark clean talk.mp4, as a user who is not root"
as_user "quietlark --version && quietlark clean talk.mp4 > clean.log 2>&1" ||
  { cat "$tree/home/ana/clean.log" >&2; fail "quietlark clean failed"; }
streams=$(as_user "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 talk_quietlark.mp4" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "the result has the streams: $streams"
tail -3 "$tree/home/ana/clean.log" >&2

# The X server and the window lister are the test's own, not the package's.
say "quietlark-desktop under Xvfb"
in_tree "apt-get install -y -q --no-install-recommends xvfb xauth x11-utils > /tmp/xvfb.log 2>&1" ||
  { tail -20 "$tree/tmp/xvfb.log" >&2; fail "Xvfb does not install"; }
as_user "xvfb-run -a bash -c \"quietlark-desktop > desktop.log 2>&1 & window=\\\$!; sleep 10;
  kill -0 \\\$window || exit 1; xwininfo -root -tree > windows.txt; kill \\\$window\"" ||
  { cat "$tree/home/ana/desktop.log" >&2; fail "quietlark-desktop did not start and stay up"; }
# Its main window, mapped at a size a person can use (not the 1x1 leader every Qt program has).
window=$(grep -E '"Quietlark": \(.*\) +[0-9]{3,}x[0-9]{3,}\+' "$tree/home/ana/windows.txt") ||
  { cat "$tree/home/ana/windows.txt" "$tree/home/ana/desktop.log" >&2; fail "quietlark-desktop shows no window"; }
say "window: $(sed 's/^ *//' <<< "$window")"

say "apt-get purge quietlark"
in_tree "apt-get purge -y -q quietlark > /tmp/purge.log 2>&1" || { cat "$tree/tmp/purge.log" >&2; fail "purge failed"; }
in_tree "! dpkg-query -W -f '\${Status}' quietlark 2> /dev/null | grep -q installed" || fail "dpkg still has quietlark"
left=$(while read -r path; do [ ! -e "$tree$path" ] || echo "$path"; done < "$tree/tmp/files")
[ -z "$left" ] || fail "left after the purge: $left"
for folder in /usr/lib/quietlark /usr/share/quietlark /usr/share/doc/quietlark; do
  [ ! -e "$tree$folder" ] || fail "left after the purge: $folder"
done
say "installed, cleaned, started and purged in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
