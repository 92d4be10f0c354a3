#!/usr/bin/env bash
# `cmake --install` of the build: the window beside the engine, a freedesktop
# entry that validates and names them, its icon, and media types that the
# shared MIME database knows (by name or as an alias).
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
entry=$prefix/share/applications/quietlark-desktop.desktop
fail() { echo "install-test: $*" >&2; exit 1; }
[ -x "$prefix/bin/quietlark-desktop" ] || fail "no bin/quietlark-desktop"
[ -x "$prefix/bin/quietlark_engine" ] || fail "no engine beside the window"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ "$program" = quietlark-desktop ] || fail "Exec names $program"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is not SVG"
types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' ')
[ -n "$types" ] || fail "no media types"
for type in $types; do
  grep -qx "$type" /usr/share/mime/types || grep -q "^$type " /usr/share/mime/aliases ||
    fail "$type is not a known media type"
done
echo "install-test: $(echo $types | wc -w) media types, entry and icon in place"
