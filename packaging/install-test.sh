#!/usr/bin/env bash
# Installs the Debian package on a brand-new Debian 12 system and runs what a user
# would, from /usr/bin. Made for ../shared/fresh-debian.sh with the package in /share:
#   cp "$(scripts/package.sh | tail -1)" packaging/install-test.sh SHARE/
#   FRESH_SHARE=SHARE ../shared/fresh-debian.sh bash /share/install-test.sh
# It leaves the demo's screenshot in /share/shot.png.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n=== %s\n' "$*"; }

step "install the package alone, without recommends"
apt-get update -qq
apt-get install -y -qq --no-install-recommends /share/kerrova_*_amd64.deb

step "every program runs with the package's dependencies alone"
for program in kerrova kerrova-cli kerrova-exporter kerrova-probe-sim; do
    path=$(command -v "$program")
    [ "$path" = "/usr/bin/$program" ]
    if ldd "$path" | grep 'not found'; then exit 1; fi
    "$program" --version
    "$program" --help >/dev/null
done
# Qt's platform plugins are loaded at run time: what they link must be there too.
for plugin in /usr/lib/*/qt6/plugins/platforms/*.so; do
    if ldd "$plugin" | grep 'not found'; then echo "$plugin"; exit 1; fi
done
ls /usr/lib/*/qt6/plugins/platforms/
# The window without a display server: Qt's offscreen platform.
(cd /tmp && QT_QPA_PLATFORM=offscreen kerrova --demo --screenshot /tmp/offscreen.png)
test -s /tmp/offscreen.png
echo "offscreen demo screenshot: $(stat -c %s /tmp/offscreen.png) bytes"

step "the tools of this test"
apt-get install -y -qq --no-install-recommends man-db appstream desktop-file-utils \
    bash-completion xvfb xauth systemd >/dev/null

touch /tmp/stamp
sleep 1

step "kerrova-cli --version"
kerrova-cli --version

step "manual pages"
for program in kerrova kerrova-cli kerrova-exporter kerrova-probe-sim; do man -w "$program"; done
MANWIDTH=80 man kerrova-cli 2>/dev/null | sed -n '/^DEVICE FORMS/,/^EXIT STATUS/p'

step "appstreamcli validate --no-net"
appstreamcli validate --no-net /usr/share/metainfo/org.kerrova.Kerrova.metainfo.xml

step "desktop-file-validate (silent when sound)"
out=$(desktop-file-validate /usr/share/applications/org.kerrova.Kerrova.desktop 2>&1)
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "nothing said"

step "the exporter's unit"
unit=/usr/lib/systemd/system/kerrova-exporter.service
grep '^ExecStart=' "$unit"
grep -q -- '--web.config.file /etc/kerrova/web-config.yml' "$unit"
if systemd-analyze verify "$unit"; then echo "systemd-analyze verify: nothing to say"; else
    echo "systemd-analyze verify failed"; exit 1; fi
if [ -e /etc/systemd/system/multi-user.target.wants/kerrova-exporter.service ]; then
    echo "the unit was enabled by installing"; exit 1; fi
echo "not enabled"
dpkg-query -W -f='conffiles:\n${Conffiles}\n' kerrova
ls -l /usr/lib/udev/rules.d/60-kerrova*.rules

step "bash completion of kerrova-cli"
cd /tmp
printf '192.168.1.50 2300 (00000000)\n10.0.0.7 2301 (00012345)\n' > Connect.txt
bash -c 'source /usr/share/bash-completion/bash_completion
    _completion_loader kerrova-cli
    complete -p kerrova-cli
    complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _kerrova_cli; echo "$*| ${COMPREPLY[*]}"; }
    complete_words kerrova-cli ""
    complete_words kerrova-cli info ""
    complete_words kerrova-cli calibrate 127.0.0.1 --'
bash -c 'source /usr/share/bash-completion/bash_completion
    _completion_loader kerrova-exporter
    COMP_WORDS=(kerrova-exporter --web.c); COMP_CWORD=1; COMP_LINE="kerrova-exporter --web.c"
    COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _kerrova_exporter; echo "kerrova-exporter --web.c| ${COMPREPLY[*]}"
    [ "${COMPREPLY[*]}" = --web.config.file ]'
rm Connect.txt

step "the demo on a virtual display, from /usr/bin"
xvfb-run -n 340 -s "-screen 0 1280x800x24" kerrova --demo --screenshot /share/shot.png
ls -l /share/shot.png

step "kerrova-cli against the installed simulator"
kerrova-probe-sim --port 0 --records 3 > /tmp/sim.out &
sim=$!
for _ in $(seq 50); do [ -s /tmp/sim.out ] && break; sleep 0.1; done
port=$(awk '{ print $3 }' /tmp/sim.out)
kerrova-cli log "127.0.0.1:$port"
kill "$sim"; wait "$sim" || true

step "the traces went to the state folder"
ls -l "$HOME/.local/state/kerrova/"

step "nothing written under /usr by running them"
written=$(find /usr -newer /tmp/stamp)
if [ -n "$written" ]; then echo "$written"; exit 1; fi
echo "nothing"
echo "install test passed"
