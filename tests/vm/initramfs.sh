#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the guest's base initramfs: busybox, dash as /bin/sh, the installed daemon and i2cset with their
# shared libraries, the two I2C modules and the guest's scripts. Each case adds its own /case on top.
# Usage: initramfs.sh STAGE KERNEL OUT.cpio   (STAGE: the daemon's install tree; KERNEL: from kernel.sh)
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
stage=$1 kernel=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,lib/modules,lib/koraxvm,proc,sys,dev,tmp,var}

# copy_with_libs FILE DEST: the program and every shared library that ldd names, at their own paths.
copy_with_libs() {
    install -D -m 0755 "$1" "$tree$2"
    # ldd fails on a static program, which needs nothing more.
    { ldd "$1" 2>/dev/null || true; } | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | while read -r lib; do
        [ -e "$tree$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$tree$lib"
    done
}

copy_with_libs "$stage/usr/sbin/koraxmonitor" /usr/sbin/koraxmonitor
# busybox's own shell runs its applets before PATH, so "init 0" would never reach the stub: dash runs it.
copy_with_libs "$(command -v dash)" /bin/sh
copy_with_libs "$(command -v i2cset)" /usr/sbin/i2cset
copy_with_libs "$(command -v i2cget)" /usr/sbin/i2cget

copy_with_libs /bin/busybox /bin/busybox
# Names that exist already (busybox itself, sh, the I2C tools) keep their program; init is the stub's.
for applet in $(/bin/busybox --list-full); do
    case ${applet##*/} in busybox | init | linuxrc) continue ;; esac
    [ -e "$tree/$applet" ] || ln -s /bin/busybox "$tree/$applet"
done

release=$(cat "$kernel/release")
while read -r m; do install -m 0644 "$kernel/lib/modules/$release/$m" "$tree/lib/modules/"; done <"$kernel/order"
install -m 0644 "$kernel/i2c-stub.ko" "$tree/lib/modules/"
install -m 0755 "$here/guest/init" "$tree/init"
install -m 0755 "$here/guest/stub-init" "$tree/sbin/init"
install -m 0755 "$here/guest/record" "$tree/usr/local/bin/record"
install -m 0644 "$here/guest/lib.sh" "$tree/lib/koraxvm/lib.sh"

(cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out"
