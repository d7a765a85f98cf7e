#!/usr/bin/env bash
# Sets up, builds, and shows a probe answering: a simulated NET probe is started on a
# free loopback port and asked for its serial number and firmware version.
# With HOST[:PORT] as argument, a real probe at that address is asked instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KERROVA_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
KERROVA_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null

cli="$build/tools/cli/kerrova-cli"
if [ $# -gt 0 ] && [ "$1" != "--demo" ]; then
    exec "$cli" info "$1"
fi

fifo="$(mktemp -u)"
mkfifo "$fifo"
"$build/tools/probe-sim/kerrova-probe-sim" --port 0 >"$fifo" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$fifo"' EXIT
read -r _ host port <"$fifo"
echo "Simulated probe on $host:$port"
"$cli" info "$host:$port"
