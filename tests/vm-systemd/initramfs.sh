#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the guest's initramfs: an arm64 static busybox, the modules that reach the disk and its file
# system, and an init that mounts /dev/vda and hands over to systemd. Debian's own mkinitramfs would take
# minutes under emulation; this takes a second. Usage: initramfs.sh CACHE KERNEL OUT
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cache=$1 kernel=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)

# Busybox from Debian's arm64 busybox-static, taken out of the package (it cannot be installed beside the
# host's own), cached by its version.
version=$(apt-cache show busybox-static:arm64 2>/dev/null | sed -n 's/^Version: //p' | sed -n 1p)
busybox=$(find "$cache" -maxdepth 2 -path "*/busybox-static_${version:-*}/busybox" 2>/dev/null | sort -V | tail -n 1)
if [ -z "$busybox" ]; then
    [ -n "$version" ] || { echo "initramfs.sh: cannot resolve busybox-static:arm64" >&2; exit 1; }
    # Only this version is kept.
    find "$cache" -maxdepth 1 -type d -name 'busybox-static_*' -exec rm -rf {} +
    dir=$cache/busybox-static_$version
    mkdir -p "$dir.tmp"
    (cd "$dir.tmp" && apt-get download -qq -o APT::Sandbox::User=root "busybox-static:arm64=$version" >&2)
    dpkg-deb --fsys-tarfile "$dir.tmp"/busybox-static_*.deb | tar -xO ./bin/busybox >"$dir.tmp/busybox.new"
    chmod 755 "$dir.tmp/busybox.new"
    mkdir -p "$dir" && mv "$dir.tmp/busybox.new" "$dir/busybox" && rm -rf "$dir.tmp"
    busybox=$dir/busybox
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{bin,dev,proc,sys,newroot,modules}
install -m 0755 "$busybox" "$tree/bin/busybox"
for applet in sh mount umount insmod switch_root sleep cat echo poweroff; do ln -s busybox "$tree/bin/$applet"; done
release=$(cat "$kernel/release")
while read -r m; do
    install -m 0644 "$kernel/lib/modules/$release/$m" "$tree/modules/"
    echo "${m##*/}" >>"$tree/modules/order"
done < <(grep -Ev '/(virtio-rng|i2c-dev)\.ko$' "$kernel/order")
install -m 0755 "$here/guest/initramfs-init" "$tree/init"
(cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --owner=0:0) | gzip -1 >"$out"
