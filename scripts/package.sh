#!/usr/bin/env bash
# Builds the Debian package kerrova_<version>_amd64.deb from a Release build in
# build-release/ (or $KERROVA_RELEASE_DIR), installed below /usr, checks it with
# lintian and prints the package's absolute path as the last line on stdout (the
# build's own output goes to stderr).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KERROVA_RELEASE_DIR:-$root/build-release}"
"$root/scripts/install-deps.sh" >&2

# Debian's hardening flags, as the distribution builds its own packages.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
KERROVA_BUILD_DIR="$build" "$root/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKERROVA_BUILD_TESTS=OFF -DKERROVA_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/kerrova_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB) >&2
[ -f "$deb" ] || { echo "package.sh: cpack made no $deb" >&2; exit 1; }
# An error fails the package; warnings are printed.
lintian --fail-on error "$deb" >&2
echo "$deb"
