#!/usr/bin/env bash
# Takes the README's screenshots with the program's own grab, on a virtual display:
# the demo following its simulated probe, the summary of all probes, the firmware
# update dialog mid-download, the Configure sheet on its Alarm page and the
# calibration dialog.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KERROVA_BUILD_DIR:-$root/build}"
out="${1:-$root/docs}"
"$root/scripts/install-deps.sh"
KERROVA_BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
mkdir -p "$out"
kerrova="$build/bin/kerrova"

# The demo follows its own simulated probe and quits after the second poll.
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$kerrova" --demo --screenshot "$out/kerrova-probe.png"

# The summary: a simulated probe listed in the Connect.txt of a folder of its own.
folder="$(mktemp -d)"
"$build/tools/probe-sim/kerrova-probe-sim" --port 0 --records 300 >"$folder/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; rm -rf "$folder"' EXIT
for _ in $(seq 100); do [ -s "$folder/sim.out" ] && break; sleep 0.1; done
port="$(awk '{print $3; exit}' "$folder/sim.out")"
echo "127.0.0.1 $port (00000000)" >"$folder/Connect.txt"
(cd "$folder" && xvfb-run -a -s "-screen 0 1280x800x24" \
    "$kerrova" --screenshot "$out/kerrova-summary.png")
# The update dialog half way through a download (a helper built with the window tests).
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/gui/update_screenshot" "$out/kerrova-update.png"
# The chart after 70 polls (2 min 20 s): the demo's readings drift in one-minute
# waves and pass the voltage alarm limit every two minutes.
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$kerrova" --demo --chart --screenshot-ticks 70 --screenshot "$out/kerrova-chart.png"
# The Configure sheet and the calibration dialog, opened from the Probe menu.
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/gui/probe_screenshots" "$out/kerrova-configure.png" "$out/kerrova-calibrate.png"
echo "Screenshots in $out: kerrova-probe.png kerrova-summary.png kerrova-update.png" \
    "kerrova-chart.png kerrova-configure.png kerrova-calibrate.png"
