#!/usr/bin/env bash
# Installs the Debian packages the build needs, where they are missing.
# As root it runs apt-get; otherwise it prints the command to run.
#   scripts/install-deps.sh [--vm]
set -euo pipefail

packages=(
    cmake make g++ clang libclang-rt-dev clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    pkg-config libevdev-dev libtomlplusplus-dev
    scdoc man-db lintian dpkg-dev file systemd
    libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
    libx11-dev libxrandr-dev libxinerama-dev libpng-dev libwayland-dev wayland-protocols libxtst-dev
    xvfb x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy weston
)

# --vm: what the machine tests need besides (tests/vm/).
if [ "${1:-}" = "--vm" ]; then
    packages+=(qemu-system-x86 debootstrap e2fsprogs python3)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
