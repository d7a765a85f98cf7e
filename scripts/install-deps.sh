#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need; only
# what is missing, so it is cheap to run every time.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev
    nlohmann-json3-dev
    libhidapi-dev libudev-dev
    libgtest-dev libgmock-dev googletest
    libbenchmark-dev
    libssl-dev openssl libyaml-cpp-dev libcrypt-dev apache2-utils prometheus prometheus-alertmanager
    xvfb xauth
    procps
    locales
    python3
    dpkg-dev lintian help2man appstream desktop-file-utils bash-completion
    dbus python3-dbus python3-gi
    qemu-system-x86 mmdebstrap cpio zstd kmod
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
