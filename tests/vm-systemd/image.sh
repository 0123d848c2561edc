#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the guest's disk: the cached root file system, the kernel's modules with i2c-stub, the board
# (i2c-stub at 0x18, loaded at boot as a Pi's own I2C controller is), the test's units and cases, and the
# .deb to install. The package itself is not installed: the cases do that with dpkg -i. With OUT_NUT, a
# second disk that boots with NUT enabled as its Debian packages leave it, not yet set up.
# Usage: image.sh ROOTFS.tar.zst KERNEL DEB OUT.img [OUT_NUT.img]
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
rootfs=$1 kernel=$2 deb=$3 out=$4
out_nut=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
tree=$out.tree
rm -rf "$tree" && mkdir -p "$tree"
trap 'rm -rf "$tree"' EXIT
zstd -dc "$rootfs" | tar -x -C "$tree" --numeric-owner

release=$(cat "$kernel/release")
mkdir -p "$tree/usr/lib/modules"
cp -a "$kernel/lib/modules/$release" "$tree/usr/lib/modules/"
install -D -m 0644 "$kernel/i2c-stub.ko" "$tree/usr/lib/modules/$release/extra/i2c-stub.ko"
depmod -b "$tree" "$release"

echo koraxvm >"$tree/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 koraxvm\n' >"$tree/etc/hosts"
# A fixed identity: the system is not on its first boot, and its journal is kept on the disk.
echo 4b6f7261786d6f6e69746f7276676d31 >"$tree/etc/machine-id"
mkdir -p "$tree/var/log/journal"

# Units the test has no use for, which would only lengthen each boot under emulation.
for unit in e2scrub_reap.service e2scrub_all.timer fstrim.timer apt-daily.timer apt-daily-upgrade.timer \
    dpkg-db-backup.timer logrotate.timer systemd-pstore.service getty.target; do
    ln -sf /dev/null "$tree/etc/systemd/system/$unit"
done
# NUT is in the cached root file system for the case that sets it up; the other cases boot without it,
# as a Pi without NUT does.
nut_link=$tree/etc/systemd/system/multi-user.target.wants/nut.target
rm -f "$nut_link"

echo 'options i2c-stub chip_addr=0x18' >"$tree/etc/modprobe.d/koraxvm-board.conf"
echo i2c-stub >"$tree/etc/modules-load.d/koraxvm-board.conf"

lib=$tree/usr/local/lib/koraxvm
install -D -m 0644 "$here/guest/lib.sh" "$lib/lib.sh"
install -m 0755 "$here/guest/run-case" "$here/guest/witness" "$here/guest/board-at-boot" "$here/guest/shutdown-script" \
    "$here/guest/hung-script" "$lib/"
install -D -m 0755 "$here"/cases/*.sh -t "$lib/cases/"
for unit in koraxvm.service koraxvm-witness.service; do
    install -m 0644 "$here/guest/$unit" "$tree/etc/systemd/system/$unit"
    ln -s "/etc/systemd/system/$unit" "$tree/etc/systemd/system/multi-user.target.wants/$unit"
done
install -D -m 0755 "$here/guest/mounts-hook" "$tree/lib/systemd/system-shutdown/koraxvm-mounts"
install -D -m 0644 "$deb" "$tree/var/lib/koraxvm/koraxmonitor.deb"

rm -f "$out"
mkfs.ext4 -q -F -L koraxvm -d "$tree" "$out" 1G >/dev/null
if [ -n "$out_nut" ]; then
    ln -s /lib/systemd/system/nut.target "$nut_link"
    rm -f "$out_nut"
    mkfs.ext4 -q -F -L koraxvm -d "$tree" "$out_nut" 1G >/dev/null
fi
