#!/usr/bin/env bash
# The suite's run of scripts/usb-vm-test.sh: on the package cpack makes of the build
# under test, packed below /usr as the released package is (scripts/package.sh would
# build the whole program a second time).
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" \
    -D CPACK_INSTALL_PREFIX=/usr -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(ls "$work"/kerrova_*.deb)
exec "$root/scripts/usb-vm-test.sh" --deb "$deb"
