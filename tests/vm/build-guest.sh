#!/usr/bin/env bash
# Builds the guest the machine tests boot: a Debian root file system made by
# debootstrap (systemd, udev, kmod, Debian's kernel, libinput-tools, evtest),
# written into an ext4 image without a loop mount, with the kernel and the
# initrd beside it. Everything lands in OUT (build/vm/guest by default) and is
# kept: a second run whose recipe has not changed returns at once. Given the
# package, the guest also gets what it depends on (the guest has no network,
# so `apt install` of the package there finds them installed).
#
#   tests/vm/build-guest.sh [OUT [PACKAGE.deb]]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../build/vm/guest}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

suite=bookworm
mirror="${ELO_VM_MIRROR:-}"
if [ -z "$mirror" ]; then
    # The mirror this machine already uses, so the guest comes from the same place.
    mirror="$(grep -rhoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
        grep -oE 'https?://[^ ]+' | head -n1 || true)"
    mirror="${mirror:-http://deb.debian.org/debian}"
fi
include=systemd,systemd-sysv,udev,kmod,linux-image-amd64
# Mesa in software (GBM, EGL and its DRI drivers) for the windows on the console.
in_chroot=(libinput-tools evtest libgbm1 libegl1 libegl-mesa0 libgles2 libgl1 libgl1-mesa-dri)
if [ -n "${2:-}" ]; then
    # Depends: "a (>= 1), b | c, d:any" -> a b d
    depends="$(dpkg-deb -f "$2" Depends)"
    mapfile -t from_package < <(tr ',' '\n' <<<"$depends" | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:.*//' -e 's/ //g' | grep -v '^$')
    in_chroot+=("${from_package[@]}")
fi

# The recipe: this script, the files it puts into the guest and the packages it
# installs there. A change to any of them builds the guest again.
recipe="$( (cat "$0" "$here"/guest/*; echo "${in_chroot[*]}") | sha256sum | cut -d' ' -f1)"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$recipe" ] &&
    [ -f "$out/root.img" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "vm: building the guest needs root (debootstrap, chroot): run as root" >&2
    exit 1
fi

started=$(date +%s)
root="$out/root"
rm -rf "$root" "$out/stamp" "$out/root.img"
echo "vm: debootstrap $suite from $mirror into $root"
debootstrap --variant=minbase --include="$include" "$suite" "$root" "$mirror" >"$out/debootstrap.log" 2>&1 || {
    tail -n 30 "$out/debootstrap.log" >&2
    exit 1
}

echo "vm: installing ${in_chroot[*]} in the guest"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${in_chroot[@]}" \
    >"$out/chroot-apt.log" 2>&1 || {
    tail -n 30 "$out/chroot-apt.log" >&2
    exit 1
}
chroot "$root" apt-get clean
umount "$root/proc"
trap - EXIT

# The guest's own configuration: the agent that runs the tests' commands,
# the disks, and no waiting on what a test machine does not have.
install -m 0755 "$here/guest/elo-vm-agent" "$root/usr/local/sbin/elo-vm-agent"
install -m 0644 "$here/guest/elo-vm-agent.service" "$root/etc/systemd/system/elo-vm-agent.service"
ln -sf /etc/systemd/system/elo-vm-agent.service "$root/etc/systemd/system/multi-user.target.wants/elo-vm-agent.service"
printf '/dev/vda / ext4 rw,noatime 0 1\n' >"$root/etc/fstab"
printf 'elo-guest\n' >"$root/etc/hostname"
for unit in apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer man-db.timer \
    systemd-timesyncd.service getty@tty1.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$unit"
done

kernel="$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n1)"
cp "$kernel" "$out/vmlinuz"
cp "$root/boot/initrd.img-${kernel##*/vmlinuz-}" "$out/initrd.img"
# A root with room for the package and its dependencies; made from the
# folder directly, so no loop device is needed.
mke2fs -q -F -t ext4 -d "$root" "$out/root.img" 2G
rm -rf "$root"
echo "$recipe" >"$out/stamp"
echo "vm: guest built in $(($(date +%s) - started)) s"
