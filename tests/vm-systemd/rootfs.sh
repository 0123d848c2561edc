#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts a Debian arm64 root file system with systemd in the cache folder CACHE, as a .tar.zst, and prints
# its path. It is made once by mmdebstrap (its maintainer scripts under qemu-user: about five minutes on
# two cores, where debootstrap, which unpacks and configures a package at a time, took eight) and kept,
# keyed by the release and the package list, so that the next run only unpacks it. i2cset and i2cget,
# which drive the board in the guest, are taken out of i2c-tools into /usr/local/sbin: the package itself
# would bring perl along, a minute more of emulated dpkg.
# Usage: rootfs.sh CACHE PACKAGE...
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cache=$1
shift
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
list=$(printf '%s\n' "$@" | LC_ALL=C sort -u | paste -sd, -)
key=$(printf '%s %s +i2cset,i2cget mmdebstrap' "$codename" "$list" | sha256sum | cut -c1-12)
tarball=$cache/rootfs-$codename-arm64-$key.tar.zst
mkdir -p "$cache"
if [ -s "$tarball" ]; then
    echo "$tarball"
    exit 0
fi

# The mirror of this machine's own apt sources: no host name is written into the project.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' "Codename: $codename" \
    'Component: main' 'Architecture: arm64' | sort -u | sed -n 1p)
[ -n "$mirror" ] || mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' \
    "Codename: $codename" 'Component: main' | sort -u | sed -n 1p)
[ -n "$mirror" ] || { echo "rootfs.sh: no apt source for $codename main on this machine" >&2; exit 1; }

tmp=$cache/rootfs.tmp.$$
# What this script gave the kernel for mmdebstrap is taken back afterwards.
mounted= registered=
cleanup() {
    [ -z "$registered" ] || echo -1 >/proc/sys/fs/binfmt_misc/qemu-aarch64 || true
    [ -z "$mounted" ] || umount /proc/sys/fs/binfmt_misc || true
    rm -rf "$tmp"
}
trap cleanup EXIT
# mmdebstrap runs the arm64 maintainer scripts through binfmt_misc and qemu-user.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    mounted=1
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
    cat /usr/lib/binfmt.d/qemu-aarch64.conf >/proc/sys/fs/binfmt_misc/register
    registered=1
fi
rm -rf "$tmp" && mkdir -p "$tmp"
echo "rootfs.sh: mmdebstrap $codename arm64 with $list (cached afterwards)" >&2
# A private mount namespace: the /proc and /sys that it mounts vanish with it. /usr merged as debootstrap
# does it (links, and usr-is-merged), not by the usrmerge package, which brings perl along. Its work
# folder in the cache folder, beside the root, not in a /tmp that may be small.
if ! TMPDIR=$tmp unshare --mount --propagation private mmdebstrap --mode=root --arch=arm64 --variant=minbase \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr --include="$list" \
    "$codename" "$tmp/root" "$mirror" >"$tmp/mmdebstrap.log" 2>&1; then
    tail -n 20 "$tmp/mmdebstrap.log" >&2
    exit 1
fi
# An image of one machine, booted as one: its own machine ID (mmdebstrap leaves the file empty).
systemd-machine-id-setup --root="$tmp/root" >/dev/null
(cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root i2c-tools:arm64 >&2)
dpkg-deb -x "$tmp"/i2c-tools_*_arm64.deb "$tmp/i2c-tools"
install -m 0755 "$tmp/i2c-tools/usr/sbin/i2cset" "$tmp/i2c-tools/usr/sbin/i2cget" "$tmp/root/usr/local/sbin/"
rm -rf "$tmp/root/var/cache/apt/archives"/*.deb "$tmp/root/var/lib/apt/lists"/*_Packages
tar -C "$tmp/root" --numeric-owner -cf - . | zstd -q -T2 -3 -o "$tarball.part"
# Only this root file system is kept.
find "$cache" -maxdepth 1 -name 'rootfs-*.tar.zst' ! -name "${tarball##*/}" -delete
mv "$tarball.part" "$tarball"
echo "$tarball"
