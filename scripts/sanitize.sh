#!/usr/bin/env bash
# Builds and runs the tests under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer, each in its own build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# run DIR "CTEST ARGUMENTS" CMAKE OPTIONS...
run() {
    local dir="$1" tests="$2"
    shift 2
    cmake -S "$root" -B "$root/$dir" -G Ninja -DKERROVA_BUILD_BENCH=OFF "$@" >/dev/null
    cmake --build "$root/$dir" --parallel "$(nproc)"
    # shellcheck disable=SC2086
    (cd "$root/$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 $tests)
}
run build-asan "" -DKERROVA_ASAN=ON -DKERROVA_UBSAN=ON
# The window tests stay out of the thread run: Debian's Qt is not built for it, and its
# own thread pool shows up as races inside Qt. So does the USB virtual machine's test,
# which runs the window of the build's own package in its guest.
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" run build-tsan "-E test_gui_|usb_vm" -DKERROVA_TSAN=ON
