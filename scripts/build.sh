#!/usr/bin/env bash
# Configures and builds into build/ (or $KERROVA_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KERROVA_BUILD_DIR:-$root/build}"
launcher=()
# A compiler cache, where one is installed, makes rebuilds in several trees cheap.
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" --parallel
