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

# Each run starts its own simulated probe and quits after the second poll.
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$kerrova" --demo --follow 1 --screenshot "$out/kerrova-probe.png"
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$kerrova" --demo --screenshot "$out/kerrova-summary.png"
# The update dialog half way through a download (a helper built with the window tests).
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/gui/update_screenshot" "$out/kerrova-update.png"
# The Configure sheet and the calibration dialog, opened from the Probe menu.
xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tests/gui/probe_screenshots" "$out/kerrova-configure.png" "$out/kerrova-calibrate.png"
echo "Screenshots in $out: kerrova-probe.png kerrova-summary.png kerrova-update.png" \
    "kerrova-configure.png kerrova-calibrate.png"
