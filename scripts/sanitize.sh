#!/usr/bin/env bash
# Builds and runs the tests under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer, each in its own build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
run() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DKERROVA_BUILD_BENCH=OFF "$@" >/dev/null
    cmake --build "$root/$dir" --parallel
    (cd "$root/$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
}
run build-asan -DKERROVA_ASAN=ON -DKERROVA_UBSAN=ON
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" run build-tsan -DKERROVA_TSAN=ON
