#!/usr/bin/env bash
# Sets up, builds, and starts the Kerrova window program in the current directory
# (its Connect.txt and Celcius marker live there).
#   scripts/run.sh           the program, with the current directory's probes
#   scripts/run.sh --demo    the program following a simulated probe, in a fresh folder
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KERROVA_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
KERROVA_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null

kerrova="$build/bin/kerrova"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting under xvfb-run (nothing will be visible)." >&2
    # A display number no X server uses: xvfb-run -a only looks at lock files, which
    # a container does not share with the host whose abstract X sockets it sees.
    n=99
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] ||
        grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null; do
        n=$((n + 1))
    done
    exec xvfb-run -n "$n" "$kerrova" "$@"
fi
exec "$kerrova" "$@"
