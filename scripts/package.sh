#!/usr/bin/env bash
# Builds the Debian package build/quietlark_<version>_amd64.deb (the engine,
# both programs, the core and the shipped model under /usr) and checks it
# with lintian, which must find no error. Installs what it needs first
# (scripts/setup.sh, and the packaging tools).
#   scripts/package.sh      JOBS=4 scripts/package.sh to build on 4 cores
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
scripts/setup.sh
# dpkg-shlibdeps (in dpkg-dev) finds the packages of the libraries the
# programs link; file tells CPack which installed files are programs.
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends dpkg-dev file lintian
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
# Only what the package holds.
cmake --build build -j"${JOBS:-$(nproc)}" --target quietlark quietlark-desktop quietlark_engine \
  quietlark_enhancement_core quietlark_install_files
version=$(grep -o 'CPACK_PACKAGE_VERSION "[^"]*"' build/CPackConfig.cmake | cut -d'"' -f2)
package=build/quietlark_${version}_amd64.deb
rm -f "$package"
(cd build && cpack -G DEB > cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
[ -f "$package" ] || { echo "package.sh: cpack made no $package" >&2; exit 1; }
echo "package.sh: $package"
dpkg-deb --field "$package" Package Version Depends
# Errors fail the build; warnings are shown.
lintian --fail-on error --display-level '>=warning' "$package"
echo "package.sh: lintian found no error"
