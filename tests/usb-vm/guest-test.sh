#!/bin/bash
# Runs inside the USB test's virtual machine, as root: installs the package, makes
# the simulator the device side of two USB gadgets on the kernel's virtual host and
# device controllers (dummy_hcd), and checks the programs as normal users through
# the kernel's own drivers (usbhid and hidraw for the original probe, cp210x for the
# NET probe's bridge) and the package's udev rules. Prints what it sees; exits with
# the number of failed checks.
set -u
failures=0
start_ns=$(date +%s%N)
ms() { echo $((($(date +%s%N) - start_ns) / 1000000)); }
step() { echo; echo "=== $* (at $(ms) ms)"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# A program as a normal user, in that user's home, with a login's plain environment.
as() {
    local user=$1
    shift
    (cd "/home/$user" && runuser -u "$user" -- env -i HOME="/home/$user" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC "$@")
}
# Runs "as USER COMMAND..." and prints its output, exit status and time; the output
# stays in $out, stderr in $err, the status in $rc, the time in $took_ms.
run_as() {
    local user=$1 t
    shift
    t=$(date +%s%N)
    as "$user" "$@" >/tmp/out 2>/tmp/err
    rc=$?
    took_ms=$((($(date +%s%N) - t) / 1000000))
    out=$(cat /tmp/out)
    err=$(cat /tmp/err)
    echo "\$ ($user) $* -> exit $rc in $took_ms ms"
    if [ "$(wc -l </tmp/out)" -gt 12 ]; then
        head -n 6 /tmp/out; echo "  ... ($(wc -l </tmp/out) lines)"; tail -n 3 /tmp/out
    else
        cat /tmp/out
    fi
    [ -s /tmp/err ] && sed 's/^/  stderr: /' /tmp/err
    return 0
}
expect_rc() { # STATUS WHAT
    if [ "$rc" -eq "$1" ]; then pass "$2"; else fail "$2: exit $rc, not $1"; fi
}
expect_out() { # PATTERN WHAT
    if grep -qE -- "$1" <<<"$out"; then pass "$2"; else fail "$2: no /$1/ in the output"; fi
}
expect_err() { # PATTERN WHAT
    if grep -qE -- "$1" <<<"$err"; then pass "$2"; else fail "$2: no /$1/ on stderr"; fi
}

cfg=/sys/kernel/config/usb_gadget
hid_udc=dummy_udc.0
bridge_udc=dummy_udc.1

# The node of the original probe's HID device, once udev has handled it.
hidraw_node() {
    local d
    for d in /sys/class/hidraw/hidraw*; do
        [ -e "$d" ] || continue
        case "$(readlink -f "$d/device")" in *:10C4:0001.*) echo "/dev/${d##*/}"; return 0 ;; esac
    done
    return 1
}
tty_node() {
    local d
    for d in /sys/bus/usb-serial/devices/ttyUSB*; do
        [ -e "$d" ] && { echo "/dev/${d##*/}"; return 0; }
    done
    return 1
}
# Waits for the node itself (udev may say it settled before the node exists) and for
# udev to have handled it, at most 20 s; prints its path.
wait_node() {
    local i node
    for ((i = 0; i < 200; i++)); do
        if node=$($1) && [ -e "$node" ] && udevadm wait --timeout=10 "$node" 2>/dev/null; then
            udevadm settle --timeout=10
            echo "$node"
            return 0
        fi
        sleep 0.1
    done
    return 1
}
wait_gone() {
    local i
    for ((i = 0; i < 200; i++)); do
        $1 >/dev/null || { udevadm settle --timeout=10; return 0; }
        sleep 0.1
    done
    return 1
}
plug() { echo "$2" >"$cfg/$1/UDC"; }
unplug() { echo "" >"$cfg/$1/UDC"; }

make_gadget() { # NAME VENDOR PRODUCT SERIAL PRODUCT-TEXT
    local g=$cfg/$1
    mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409"
    echo "$2" >"$g/idVendor"
    echo "$3" >"$g/idProduct"
    echo 0x0200 >"$g/bcdUSB"
    echo "$4" >"$g/strings/0x409/serialnumber"
    echo "Kerrova" >"$g/strings/0x409/manufacturer"
    echo "$5" >"$g/strings/0x409/product"
    echo "probe" >"$g/configs/c.1/strings/0x409/configuration"
    echo 100 >"$g/configs/c.1/MaxPower"
}

step "the guest: $(uname -r), $(nproc) CPUs"
ip link set lo up

step "installing the package"
if dpkg -i /kerrova-vm/kerrova.deb >/tmp/dpkg.log 2>&1; then
    pass "dpkg -i kerrova.deb: $(dpkg-query -W -f='${Package} ${Version}' kerrova)"
else
    cat /tmp/dpkg.log
    fail "the package does not install"
    exit "$failures"
fi
rules=$(dpkg -L kerrova | grep 'udev/rules.d/' || true)
echo "the package's udev rules: $rules"

step "udev, the seat, the USB controllers"
modprobe dummy_hcd num=2 && modprobe libcomposite && modprobe usb_f_hid && modprobe usb_f_fs ||
    fail "the gadget modules do not load"
ls /sys/class/udc
# What the login manager records for the seat's active session: the uaccess rule
# gives the devices tagged for it to that session's user (uid 1000, "seat").
mkdir -p /run/systemd/seats
printf 'IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=1000\nSESSIONS=c1\nUIDS=1000\n' >/run/systemd/seats/seat0
export SYSTEMD_COLORS=0
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30

step "the original probe: a HID gadget 10c4:0001"
make_gadget hidprobe 0x10c4 0x0001 HID0001 "Kerrova probe"
hidfn=$cfg/hidprobe/functions/hid.probe
mkdir "$hidfn"
echo 0 >"$hidfn/protocol"
echo 0 >"$hidfn/subclass"
echo 10 >"$hidfn/report_length"
# Before the function is linked: without them no endpoint is enabled and no node appears.
kerrova-probe-sim --hid-report-descriptor >"$hidfn/report_desc"
ln -s "$hidfn" "$cfg/hidprobe/configs/c.1/"
plug hidprobe $hid_udc
for ((i = 0; i < 100; i++)); do [ -e /dev/hidg0 ] && break; sleep 0.1; done
kerrova-probe-sim --model original --serial 4321 --records 3000 --record /tmp/hid-sim.rec \
    --hid-gadget /dev/hidg0 \
    >/tmp/hid-sim.out 2>/tmp/hid-sim.err &
hid_sim=$!
if hidraw=$(wait_node hidraw_node); then
    pass "the HID probe's node: $hidraw"
    udevadm info "$hidraw"
    getfacl -p "$hidraw" 2>/dev/null
else
    fail "no hidraw node for the HID gadget"
    dmesg | tail -n 30
fi

step "the NET probe: a bridge 10c4:ea60 through FunctionFS"
make_gadget bridge 0x10c4 0xea60 0001 "USB to UART bridge"
mkdir "$cfg/bridge/functions/ffs.bridge"
mkdir -p /dev/ffs-bridge
mount -t functionfs bridge /dev/ffs-bridge
kerrova-probe-sim --serial 12345 --records 3000 --record /tmp/bridge-sim.rec \
    --control /tmp/bridge-sim.ctl --reset-silence-ms 1000 --bridge-gadget /dev/ffs-bridge \
    >/tmp/bridge-sim.out 2>/tmp/bridge-sim.err &
bridge_sim=$!
for ((i = 0; i < 100; i++)); do [ -s /tmp/bridge-sim.out ] && break; sleep 0.1; done
cat /tmp/bridge-sim.out
ln -s "$cfg/bridge/functions/ffs.bridge" "$cfg/bridge/configs/c.1/"
plug bridge $bridge_udc
if tty=$(wait_node tty_node); then
    pass "the bridge's port: $tty"
    udevadm info "$tty"
    getfacl -p "$tty" 2>/dev/null
    props=$(udevadm info -q property "$tty")
    for p in ID_VENDOR_ID=10c4 ID_MODEL_ID=ea60 ID_SERIAL_SHORT=0001 ID_USB_DRIVER=cp210x; do
        grep -qx "$p" <<<"$props" && pass "udev: $p" || fail "udev: no $p"
    done
else
    fail "no ttyUSB node for the bridge gadget"
    dmesg | tail -n 30
fi
if getfacl -p "$tty" 2>/dev/null | grep -q '^user:seat:rw-'; then pass "the seat's user may open $tty"; else fail "no ACL for the seat's user on $tty"; fi
if getfacl -p "$hidraw" 2>/dev/null | grep -q '^user:seat:rw-'; then pass "the seat's user may open $hidraw"; else fail "no ACL for the seat's user on $hidraw"; fi

step "the NET probe over the bridge, as the seat's user"
run_as seat kerrova-cli info usb
expect_rc 0 "info usb"; expect_out '^S/N: 12345 ' "the bridge's probe answers"
run_as seat kerrova-cli reading usb
expect_rc 0 "reading usb"; expect_out 'Vac .*Hz' "a reading line"
run_as seat kerrova-cli log usb
expect_rc 0 "log usb"
[ "$(wc -l </tmp/out)" -ge 3000 ] && pass "the whole log: $(wc -l </tmp/out) lines" || fail "a short log: $(wc -l </tmp/out) lines"
run_as seat kerrova-cli configure usb location=Bridge-in-VM voltage.high=130
expect_rc 0 "configure usb"
run_as seat kerrova-cli settings usb
expect_rc 0 "settings usb"; expect_out '^location=Bridge-in-VM$' "the location written"; expect_out '^voltage.high=130$' "the limit written"
# The line the client asked for, as the bridge's driver sets it on the device.
grep 'bridge line' /tmp/bridge-sim.err | sort | uniq -c
grep -q 'bridge line 115200 baud, line control 0x0800, handshake 0x09' /tmp/bridge-sim.err &&
    pass "the driver set 115200 baud, 8N1, RTS/CTS on the bridge" || fail "the bridge's line was never 115200 8N1 RTS/CTS"

step "the original probe over HID, as the seat's user (bridge unplugged)"
unplug bridge
wait_gone tty_node || fail "the bridge's port stays after the unplug"
run_as seat kerrova-cli info usb
expect_rc 0 "info usb"; expect_out '^S/N: 4321 ' "the HID probe answers"
run_as seat kerrova-cli reading usb
expect_rc 0 "reading usb"; expect_out 'Vac .*Hz' "a reading line"
run_as seat kerrova-cli log usb
expect_rc 0 "log usb"
[ "$(wc -l </tmp/out)" -ge 3000 ] && pass "the whole log: $(wc -l </tmp/out) lines" || fail "a short log: $(wc -l </tmp/out) lines"
run_as seat kerrova-cli configure usb location=HID-in-VM
expect_rc 0 "configure usb"
run_as seat kerrova-cli settings usb
expect_out '^location=HID-in-VM$' "the location written"

# Unplugged in the middle of a long log read: the read fails within its time-outs,
# the next command after plugging in again works.
unplug_trial() { # GADGET UDC NODE-FINDER RECORD-FILE WHAT
    local gadget=$1 udc=$2 finder=$3 record=$4 what=$5 before t0 i
    step "unplug trial: $what, unplugged during a log read"
    before=$(wc -l <"$record")
    as seat kerrova-cli log usb >/tmp/cut.out 2>/tmp/cut.err &
    local client=$!
    for ((i = 0; i < 300; i++)); do
        [ $(($(wc -l <"$record") - before)) -ge 500 ] && break
        sleep 0.02
    done
    echo "requests before the unplug: $(($(wc -l <"$record") - before))"
    t0=$(date +%s%N)
    unplug "$gadget"
    wait "$client"
    rc=$?
    took_ms=$((($(date +%s%N) - t0) / 1000000))
    err=$(cat /tmp/cut.err)
    echo "\$ (seat) kerrova-cli log usb, unplugged -> exit $rc, $took_ms ms after the unplug, $(wc -l </tmp/cut.out) lines on stdout"
    sed 's/^/  stderr: /' /tmp/cut.err
    expect_rc 1 "the cut read fails"
    expect_err '^Connect failed\.$' "it says Connect failed."
    [ ! -s /tmp/cut.out ] && pass "no partial log printed" || fail "a partial log printed"
    wait_gone "$finder" || fail "the node stays after the unplug"
    plug "$gadget" "$udc"
    wait_node "$finder" >/dev/null || fail "the node does not come back"
    run_as seat kerrova-cli info usb
    expect_rc 0 "plugged back: info usb works"
}
unplug_trial hidprobe $hid_udc hidraw_node /tmp/hid-sim.rec "the HID probe"
unplug hidprobe
wait_gone hidraw_node
plug bridge $bridge_udc
wait_node tty_node >/dev/null || fail "the bridge does not come back"
unplug_trial bridge $bridge_udc tty_node /tmp/bridge-sim.rec "the bridge"
plug hidprobe $hid_udc
wait_node hidraw_node >/dev/null || fail "the HID probe does not come back"

# After the rules files changed: udev starts again, so that it has read them for sure. A
# reload told to the running udev was once seen not to apply to the next plug on a busy
# machine (the plugdev nodes stayed root's), and what a reload does is udev's own affair.
rules_changed() {
    udevadm control --exit
    /lib/systemd/systemd-udevd --daemon
    udevadm settle --timeout=30
}
# Plugs a gadget out and in again, so that udev applies the rules anew.
replug() { # GADGET UDC NODE-FINDER
    unplug "$1"
    wait_gone "$3" || fail "$1 stays after the unplug"
    plug "$1" "$2"
    wait_node "$3" >/dev/null || fail "$1 does not come back"
}
replug_both() {
    replug bridge $bridge_udc tty_node
    replug hidprobe $hid_udc hidraw_node
}
no_permission() { # USER NODE WHAT [WHAT-TO-DO]
    local todo=${4:-install the udev rules 60-kerrova.rules}
    run_as "$1" kerrova-cli info usb
    expect_rc 1 "$3: refused"
    expect_err '^Connect failed\.$' "$3: Connect failed."
    expect_err "^No permission to open $2: $todo" "$3: names $2 and what to do"
}
in_group="it is open to the group plugdev, which this login is not in"

step "a user who is not at the seat, under the package's rules"
no_permission outsider "$tty" "the bridge, user outsider"

step "without the package's rules"
mv /usr/lib/udev/rules.d/60-kerrova.rules /tmp/
rules_changed
replug_both
getfacl -p "$tty" "$hidraw" 2>/dev/null | grep -v '^$'
no_permission seat "$tty" "the bridge, the seat's user without the rules"
unplug bridge
wait_gone tty_node
no_permission seat "$hidraw" "the HID probe, the seat's user without the rules"
plug bridge $bridge_udc
wait_node tty_node >/dev/null

step "the plugdev rules instead (a machine without a seat)"
cp /kerrova-vm/60-kerrova-plugdev.rules /etc/udev/rules.d/
rules_changed
replug_both
ls -l "$tty" "$hidraw"
run_as member kerrova-cli info usb
expect_rc 0 "the bridge, a member of plugdev"
no_permission outsider "$tty" "the bridge, a user outside plugdev" "$in_group"
unplug bridge
wait_gone tty_node
run_as member kerrova-cli info usb
expect_rc 0 "the HID probe, a member of plugdev"
no_permission outsider "$hidraw" "the HID probe, a user outside plugdev" "$in_group"
rm /etc/udev/rules.d/60-kerrova-plugdev.rules
mv /tmp/60-kerrova.rules /usr/lib/udev/rules.d/
rules_changed
plug bridge $bridge_udc
wait_node tty_node >/dev/null
replug hidprobe $hid_udc hidraw_node

step "the exporter's usb target, as the seat's user"
scrape() { # WHAT MODEL
    as seat sh -c 'echo $$ >/tmp/exporter.pid; exec kerrova-exporter --listen 127.0.0.1:0 --target usb' \
        >/tmp/exporter.out 2>/tmp/exporter.err &
    local exporter=$! i port
    for ((i = 0; i < 100; i++)); do grep -q '^http ' /tmp/exporter.out && break; sleep 0.05; done
    port=$(awk '/^http / { print $3 }' /tmp/exporter.out)
    out=$(curl -s --max-time 20 "http://127.0.0.1:$port/probe?target=usb")
    echo "\$ curl 'http://127.0.0.1:$port/probe?target=usb'   ($1)"
    grep -v '^#' <<<"$out" | head -n 12
    expect_out '^kerrova_up 1$' "$1: kerrova_up 1"
    expect_out "^kerrova_probe_info\{.*model=\"$2\"" "$1: model $2"
    kill "$(cat /tmp/exporter.pid)"
    wait "$exporter" 2>/dev/null
}
scrape "the bridge plugged" net
unplug bridge
wait_gone tty_node
scrape "the HID probe only" original
plug bridge $bridge_udc
wait_node tty_node >/dev/null

step "summary and watch over the bridge and a NET probe on UDP at once"
kerrova-probe-sim --port 0 --serial 777 --records 50 >/tmp/udp-sim.out 2>/tmp/udp-sim.err &
udp_sim=$!
for ((i = 0; i < 100; i++)); do grep -q '^udp ' /tmp/udp-sim.out && break; sleep 0.05; done
udp_port=$(awk '/^udp / { print $3 }' /tmp/udp-sim.out)
printf 'USB (00000000)\n127.0.0.1 %s (00000000)\n' "$udp_port" >/home/seat/Connect.txt
chown seat: /home/seat/Connect.txt
run_as seat kerrova-cli summary
expect_rc 0 "summary"
expect_out '^USB \(00012345\): .*Vac' "summary: the USB probe's reading"
expect_out "^127\.0\.0\.1 $udp_port \(00000777\): .*Vac" "summary: the UDP probe's reading"
# The client's own process id, so that Ctrl+C goes to it.
as seat sh -c 'echo $$ >/tmp/watch.pid; exec kerrova-cli watch' >/tmp/watch.out 2>/tmp/watch.err &
watcher=$!
# New events on both probes once watch has read both logs.
for ((i = 0; i < 100; i++)); do [ "$(grep -c . /tmp/bridge-sim.rec)" -gt 0 ] && break; sleep 0.05; done
sleep 3
echo "event 17 131" >>/tmp/bridge-sim.ctl
kill -USR2 "$udp_sim"  # clears its log: LOG HAS BEEN CLEARED
for ((i = 0; i < 150; i++)); do
    [ "$(grep -c 'VOLTAGE HIGH ALARM' /tmp/watch.out)" -ge 1 ] && grep -q 'LOG HAS BEEN CLEARED' /tmp/watch.out && break
    sleep 0.1
done
kill -INT "$(cat /tmp/watch.pid)"
wait "$watcher"
echo "\$ (seat) kerrova-cli watch   (Connect.txt: usb and 127.0.0.1:$udp_port)"
cat /tmp/watch.out
sed 's/^/  stderr: /' /tmp/watch.err
out=$(cat /tmp/watch.out)
expect_out '^USB \(00012345\).*VOLTAGE HIGH ALARM|^usb: .*VOLTAGE HIGH ALARM' "watch: the USB probe's new event"
expect_out "127\.0\.0\.1.*LOG HAS BEEN CLEARED" "watch: the UDP probe's new event"

step "firmware update over the bridge, as the seat's user"
mkdir -p /home/seat/images
cp /kerrova-vm/images/* /home/seat/images/
chown -R seat: /home/seat/images
run_as seat kerrova-cli images
expect_rc 0 "images"; expect_out '^Kerrova NET probe v4\.01' "images lists the image"
run_as seat kerrova-cli update usb images/probe-4.01.img
expect_rc 0 "update usb"
expect_err 'Recover complete' "the update completes"
run_as seat kerrova-cli info usb
expect_out '^S/N: 12345  Version: 4.01' "the probe runs the new firmware"

step "the window, offscreen, following the HID probe through an unplug"
unplug bridge
wait_gone tty_node
mkdir -p /home/seat/window
printf 'USB (00000000)\n' >/home/seat/window/Connect.txt
chown -R seat: /home/seat/window
trace=/home/seat/.local/state/kerrova/usblog.txt
rm -f "$trace"
(cd /home/seat/window && runuser -u seat -- env -i HOME=/home/seat PATH=/usr/bin:/bin LANG=C.UTF-8 \
    TZ=UTC QT_QPA_PLATFORM=offscreen kerrova --follow 1 --screenshot /home/seat/window/shot.png \
    --screenshot-ticks 14 >/tmp/window.out 2>&1) &
window=$!
opened() {
    local n
    n=$(grep -c 'Device detected' "$trace" 2>/dev/null) || true
    echo "${n:-0}"
}
for ((i = 0; i < 300; i++)); do [ "$(opened)" -ge 1 ] && break; sleep 0.1; done
[ "$(opened)" -ge 1 ] && pass "the window found the HID probe" || fail "the window never opened the HID probe"
# Two polls with the probe gone, then back.
sleep 1
unplug hidprobe
wait_gone hidraw_node
sleep 4.5
kill -0 "$window" 2>/dev/null && pass "the window runs on with the probe unplugged" || fail "the window ended with the probe unplugged"
plug hidprobe $hid_udc
wait_node hidraw_node >/dev/null
for ((i = 0; i < 200; i++)); do [ "$(opened)" -ge 2 ] && break; sleep 0.1; done
[ "$(opened)" -ge 2 ] && pass "the window found the probe again on its own" || fail "the window did not open the probe again"
wait "$window"
rc=$?
cat /tmp/window.out
expect_rc 0 "the window took its screenshot and closed"
if [ -s /home/seat/window/shot.png ]; then
    echo "----- window screenshot (base64 PNG) -----"
    base64 -w 0 /home/seat/window/shot.png
    echo
    echo "----- end of screenshot -----"
fi
kill "$udp_sim" 2>/dev/null

echo
echo "=== $failures failed check(s) (at $(ms) ms)"
kill "$hid_sim" "$bridge_sim" 2>/dev/null
wait 2>/dev/null
exit "$failures"
