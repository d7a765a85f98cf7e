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
kerrova-probe-sim --model original --serial 4321 --records 3000 --hid-gadget /dev/hidg0 \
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
kerrova-probe-sim --serial 12345 --records 3000 --bridge-gadget /dev/ffs-bridge \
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
grep 'bridge line' /tmp/bridge-sim.err | tail -n 1
grep -q 'bridge line 115200 baud, line control 0x0800, handshake 0x09' /tmp/bridge-sim.err &&
    pass "the driver set 115200 baud, 8N1, RTS/CTS" || fail "the bridge's line: $(grep 'bridge line' /tmp/bridge-sim.err | tail -n 1)"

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

echo
echo "=== $failures failed check(s) (at $(ms) ms)"
kill "$hid_sim" "$bridge_sim" 2>/dev/null
wait 2>/dev/null
exit "$failures"
