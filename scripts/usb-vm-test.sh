#!/usr/bin/env bash
# Runs both probe models on a real Linux USB stack: boots Debian 12's own kernel in
# a virtual machine whose root holds the project's Debian package, makes the
# simulator the device side of USB gadgets on the kernel's virtual host and device
# controller pair (the original probe's HID device, the NET probe's USB-to-UART
# bridge), and runs tests/usb-vm/guest-test.sh there: the programs as normal users
# through the kernel's HID and bridge drivers and the package's udev rules.
#
#   scripts/usb-vm-test.sh              # packs the package with scripts/package.sh
#   scripts/usb-vm-test.sh --deb FILE   # that package instead
#
# The guest's base (kernel, modules, a root with the package's dependencies but not
# the package) is kept in ${XDG_CACHE_HOME:-~/.cache}/kerrova/usb-vm/ by kernel
# version; only the package and the test scripts change per run (the last run's
# console and the window's screenshot are kept in its last-run/). Exit status: the
# guest's (0 when every check passed); a guest that does not come up fails, with
# its console log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deb=""
while [ $# -gt 0 ]; do
    case "$1" in
        --deb) deb=$(realpath "$2"); shift 2 ;;
        *) echo "usage: $0 [--deb FILE]" >&2; exit 2 ;;
    esac
done
# The guest's own time limit; a guest past it is stopped and fails.
limit_s=${KERROVA_VM_LIMIT_S:-480}
started=$(date +%s)
say() { echo "usb-vm-test: $* ($(($(date +%s) - started)) s)"; }

"$root/scripts/install-deps.sh"
[ -n "$deb" ] || deb=$(KERROVA_RELEASE_DIR="$root/build-release" "$root/scripts/package.sh" | tail -n 1)
[ -f "$deb" ] || { echo "usb-vm-test: no package $deb" >&2; exit 1; }

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/kerrova/usb-vm"
mkdir -p "$cache_root"
work=$(mktemp -d)
qemu_pid=""
cleanup() {
    [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The kernel: the one Debian 12's linux-image-amd64 names now.
kernel_pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
if [ -z "$kernel_pkg" ]; then
    apt-get update -qq
    kernel_pkg=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
fi
kernel_version=$(apt-cache policy "$kernel_pkg" | sed -n 's/^ *Candidate: //p')
kver=${kernel_pkg#linux-image-}
cache="$cache_root/${kernel_pkg}_$kernel_version"
mkdir -p "$cache"

# What the base holds besides the kernel: the package's dependencies and the
# guest's own tools. A change to either makes a new base.
guest_packages=systemd,udev,kmod,util-linux,procps,iproute2,curl,acl,passwd,ca-certificates
depends=$(dpkg-deb -f "$deb" Depends)
base_key=$(printf '%s\n%s\n%s\n' "$depends" "$guest_packages" "$(sed -n '/^# base recipe/,/^# end of base recipe/p' "$0")" | sha256sum | cut -c1-16)
base="$cache/base-$base_key.cpio.zst"

# base recipe
modules=(configfs dummy_hcd libcomposite usb_f_hid usb_f_fs usbhid hid_generic cp210x usbserial)
build_base() {
    local kdir="$work/kernel" rootfs="$work/rootfs"
    mkdir -p "$kdir"
    (cd "$kdir" && { apt-get download -q "$kernel_pkg" 2>/dev/null ||
        { apt-get update -qq && apt-get download -q "$kernel_pkg"; }; })
    dpkg-deb -x "$kdir"/"${kernel_pkg}"_*.deb "$kdir/x"
    depmod -b "$kdir/x" "$kver"
    say "making the guest's root (Debian 12 and the package's dependencies)"
    # The guest's packages come from this machine's own apt sources, whatever their files.
    local sources=() f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -s "$f" ] && sources+=("$f")
    done
    [ ${#sources[@]} -gt 0 ] || { echo "usb-vm-test: no apt sources in /etc/apt" >&2; exit 1; }
    # The package is installed to bring its dependencies in, then removed: the run
    # installs the package under test.
    mkdir -p "$work/deps"
    cp "$deb" "$work/deps/kerrova.deb"
    mmdebstrap --quiet --mode=auto --variant=apt --include="$guest_packages" \
        --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-include=/usr/share/locale/locale.alias' \
        --customize-hook="copy-in $work/deps/kerrova.deb /tmp" \
        --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/kerrova.deb >/dev/null' \
        --customize-hook='chroot "$1" dpkg --purge kerrova && rm "$1"/tmp/kerrova.deb >/dev/null' \
        --customize-hook='chroot "$1" useradd -m -u 1000 -s /bin/bash seat' \
        --customize-hook='chroot "$1" useradd -m -u 1001 -s /bin/bash -G plugdev member' \
        --customize-hook='chroot "$1" useradd -m -u 1002 -s /bin/bash outsider' \
        --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
        bookworm "$rootfs" "${sources[@]}"
    # Only the modules the test loads, with what they need.
    local from="$kdir/x/lib/modules/$kver" to="$rootfs/lib/modules/$kver"
    mkdir -p "$to"
    cp "$from"/modules.order "$from"/modules.builtin "$from"/modules.builtin.modinfo "$to/"
    local wanted=() m path
    for m in "${modules[@]}"; do
        path=$(awk -F: -v m="$m" '{ n = $1; sub(/.*\//, "", n); sub(/\.ko.*$/, "", n); gsub(/-/, "_", n) } n == m { print $1 }' "$from/modules.dep")
        [ -n "$path" ] || { echo "usb-vm-test: no module $m in $kernel_pkg" >&2; exit 1; }
        wanted+=("$path" $(awk -F: -v p="$path" '$1 == p { print $2 }' "$from/modules.dep"))
    done
    for path in $(printf '%s\n' "${wanted[@]}" | sort -u); do
        mkdir -p "$to/$(dirname "$path")"
        cp "$from/$path" "$to/$path"
    done
    depmod -b "$rootfs" "$kver"
    cp "$kdir/x/boot/vmlinuz-$kver" "$work/vmlinuz"
    (cd "$rootfs" && find . -print0 | cpio --null -o -H newc --quiet) | zstd -q -T0 -6 >"$work/base.cpio.zst"
    truncate -s %4 "$work/base.cpio.zst"
    rm -f "$cache"/base-*.cpio.zst
    mv "$work/vmlinuz" "$cache/vmlinuz"
    mv "$work/base.cpio.zst" "$base"
    rm -rf --one-file-system "$rootfs" "$kdir"
}
# end of base recipe

if [ ! -f "$base" ] || [ ! -f "$cache/vmlinuz" ]; then
    say "building the guest's base for $kernel_pkg $kernel_version"
    build_base
    say "guest base made: $(du -h "$base" | cut -f1)"
else
    say "guest base from the cache: $base"
fi

# This run's files, as a second archive after the base: the kernel unpacks both.
run="$work/run"
mkdir -p "$run/kerrova-vm"
cp "$root/tests/usb-vm/guest-init" "$run/init"
cp "$root/tests/usb-vm/guest-test.sh" "$root/packaging/udev/60-kerrova-plugdev.rules" "$run/kerrova-vm/"
cp "$deb" "$run/kerrova-vm/kerrova.deb"
mkdir -p "$run/kerrova-vm/images"
python3 "$root/tests/usb-vm/make-image.py" "$run/kerrova-vm/images/probe-4.01.img" "Kerrova NET probe" 4.01 40000
chmod 0755 "$run/init"
(cd "$run" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/run.cpio"
# The kernel looks for an archive after a compressed one at a 4-byte boundary only.
cat "$base" "$work/run.cpio" >"$work/initrd"

# KVM only where the processor offers virtualization: a /dev/kvm without it (a
# machine that is itself a guest without nested virtualization) hangs the boot.
accel=(-accel tcg)
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then
    accel=(-accel kvm -cpu host)
fi
console="$work/console.log"
boot() {
    timeout --kill-after=10 "$limit_s" qemu-system-x86_64 "${accel[@]}" -m 2048 -smp 2 \
        -display none -monitor none -serial "file:$console" -no-reboot -nic none \
        -kernel "$cache/vmlinuz" -initrd "$work/initrd" \
        -append "console=ttyS0 panic=-1 quiet rdinit=/init" 2>"$work/qemu.err" &
    qemu_pid=$!
    wait "$qemu_pid"
}
say "booting the guest (${accel[*]})"
set +e
boot
qemu_status=$?
if [ "$qemu_status" -ne 0 ] && [ "${accel[1]}" = kvm ] && grep -qi kvm "$work/qemu.err"; then
    say "KVM is not usable here ($(head -n 1 "$work/qemu.err")); booting under TCG"
    accel=(-accel tcg)
    boot
    qemu_status=$?
fi
qemu_pid=""
set -e
# The console without the window's screenshot, which is kept beside the last
# run's console in the cache folder.
last="$cache_root/last-run"
mkdir -p "$last"
rm -f "$last/window.png"
sed -n '/^----- window screenshot/{n;p}' "$console" | tr -d '\r' | base64 -d >"$last/window.png" 2>/dev/null || true
[ -s "$last/window.png" ] || rm -f "$last/window.png"
sed '/^----- window screenshot/,/^----- end of screenshot/d' "$console" | tee "$last/console.log"
[ ! -f "$last/window.png" ] || say "the window's screenshot: $last/window.png"
result=$(sed -n 's/^kerrova-vm-test: exit \([0-9]*\)\r*$/\1/p' "$console" | tail -n 1)
if [ -z "$result" ]; then
    cat "$work/qemu.err" >&2
    [ "$qemu_status" -eq 124 ] && say "the guest did not finish within $limit_s s" >&2
    say "FAIL: the guest did not come up or did not finish (qemu status $qemu_status); its console is above" >&2
    exit 1
fi
say "the guest's checks exited with $result"
exit "$result"
