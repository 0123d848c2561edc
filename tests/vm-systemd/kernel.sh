#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts Debian's arm64 kernel in the cache folder CACHE and prints the folder that holds it: vmlinuz, the
# modules the guest needs (lib/modules/RELEASE/, with modules.builtin), their load order for the initramfs
# (initrd-modules), the release name (release) and i2c-stub.ko, which Debian's arm64 kernel does not build
# and which is built here against the kernel's own headers from the file in Debian's kernel source.
# Nothing is installed on this machine. Usage: kernel.sh CACHE
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cache=$1
mkdir -p "$cache"
cd "$cache"

# The kernel package that linux-image-arm64 points at today; the ABI is never pinned, since old ones
# leave the mirror.
resolve() {
    { apt-cache depends linux-image-arm64:arm64 2>/dev/null || true; } |
        awk '!found && $1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:arm64$/, "", $2); print $2; found = 1 }'
}
package=$(resolve)
if [ -z "$package" ]; then
    apt-get update -qq >&2 || true
    package=$(resolve)
fi
if [ -z "$package" ]; then
    # No package lists (offline): a kernel prepared earlier will do.
    out=$(find . -maxdepth 1 -type d -name 'linux-image-*' -printf '%f\n' | sort -V | tail -n 1)
    [ -n "$out" ] || { echo "kernel.sh: cannot resolve linux-image-arm64:arm64 and no kernel is cached in $cache" >&2; exit 1; }
    echo "$cache/$out"
    exit 0
fi
version=$(apt-cache show "$package:arm64" | sed -n 's/^Version: //p' | sed -n 1p)
release=${package#linux-image-}
out=$cache/${package}_$version
if [ -f "$out/done" ]; then
    echo "$out"
    exit 0
fi

# The folder of this run, for the downloads and what is unpacked from them.
work=$cache/tmp.$$
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# download PACKAGE...: fetches the .debs into the run's folder.
download() { (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "$@" >&2); }
# deb_of NAME: the downloaded .deb of package NAME.
deb_of() { find "$work" -maxdepth 1 -name "${1}_*.deb" | sed -n 1p; }

echo "kernel.sh: downloading $package $version and its headers" >&2
common=$(apt-cache show "linux-headers-$release:arm64" | sed -n 's/^Depends: .*\(linux-headers-[^ ,]*-common\).*/\1/p' | sed -n 1p)
kbuild=$(apt-cache show "linux-headers-$release:arm64" | sed -n 's/^Depends: .*\(linux-kbuild-[0-9.]*\).*/\1/p' | sed -n 1p)
[ -n "$common" ] && [ -n "$kbuild" ] || { echo "kernel.sh: cannot tell the headers' dependencies for $release" >&2; exit 1; }
download "$package:arm64=$version" "linux-headers-$release:arm64=$version" "$common=$version" "$kbuild:amd64"

mkdir -p "$work/image" "$work/headers"
dpkg-deb -x "$(deb_of "$package")" "$work/image"
for p in "linux-headers-$release" "$common" "$kbuild"; do dpkg-deb -x "$(deb_of "$p")" "$work/headers"; done
moddir=$work/image/lib/modules/$release
[ -d "$moddir" ] || moddir=$work/image/usr/lib/modules/$release

# The source file of i2c-stub, from Debian's kernel source of the kernel's own version when the mirror
# still has it (else its newest of the series), cached on its own.
series=${kbuild#linux-kbuild-}
source=$cache/i2c-stub-$series-$version.c
if [ ! -s "$source" ]; then
    srcver=$(apt-cache madison "linux-source-$series" | awk -v v="$version" '!found && $3 == v { print $3; found = 1 }')
    [ -n "$srcver" ] || srcver=$(apt-cache show "linux-source-$series" | sed -n 's/^Version: //p' | sed -n 1p)
    echo "kernel.sh: taking i2c-stub.c out of linux-source-$series $srcver (about 140 MB)" >&2
    download "linux-source-$series=$srcver"
    # tar stops at the first copy of the file, which closes the pipe early: the file itself tells.
    dpkg-deb --fsys-tarfile "$(deb_of "linux-source-$series")" 2>/dev/null | tar -xO --wildcards './usr/src/linux-source-*.tar.xz' |
        xz -dc | tar -x -C "$work" --occurrence=1 "linux-source-$series/drivers/i2c/i2c-stub.c" 2>/dev/null || true
    [ -s "$work/linux-source-$series/drivers/i2c/i2c-stub.c" ] ||
        { echo "kernel.sh: linux-source-$series has no drivers/i2c/i2c-stub.c" >&2; exit 1; }
    find "$cache" -maxdepth 1 -name 'i2c-stub-*.c' -delete
    mv "$work/linux-source-$series/drivers/i2c/i2c-stub.c" "$source"
    rm -f "$(deb_of "linux-source-$series")"
fi

# The module, built out of tree against the kernel's headers; their Makefile names its twin by an
# absolute path.
headers=$work/headers/usr/src/linux-headers-$release
sed -i "s#^include /usr/src/#include $work/headers/usr/src/#" "$headers/Makefile"
mkdir -p "$work/stub"
cp "$source" "$work/stub/i2c-stub.c"
echo 'obj-m := i2c-stub.o' >"$work/stub/Kbuild"
make -s -C "$headers" M="$work/stub" ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu- modules >"$work/stub/build.log" 2>&1 ||
    { cat "$work/stub/build.log" >&2; exit 1; }
aarch64-linux-gnu-strip --strip-debug "$work/stub/i2c-stub.ko"

# The guest's modules: the disk, its file system, entropy and I2C's character devices, with everything
# they need, in the order modprobe would load them.
depmod -b "$work/image" "$release"
rm -rf "$out.tmp" && mkdir -p "$out.tmp/lib/modules/$release"
for m in virtio_pci virtio_blk ext4 virtio-rng i2c-dev; do
    modprobe -d "$work/image" -S "$release" --show-depends "$m"
done | awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' >"$work/order"
while read -r path; do
    rel=${path#"$moddir"/}
    install -D -m 0644 "$path" "$out.tmp/lib/modules/$release/$rel"
done <"$work/order"
sed "s#^$moddir/##" "$work/order" | grep -Ev '/(virtio-rng|i2c-dev)\.ko$' >"$out.tmp/initrd-modules"
cp "$moddir"/modules.builtin "$moddir"/modules.builtin.modinfo "$moddir"/modules.order "$out.tmp/lib/modules/$release/"
cp "$work/image/boot/vmlinuz-$release" "$out.tmp/vmlinuz"
cp "$work/stub/i2c-stub.ko" "$out.tmp/i2c-stub.ko"
echo "$release" >"$out.tmp/release"
touch "$out.tmp/done"
rm -rf "$out" && mv "$out.tmp" "$out"
# Only this kernel is kept.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' ! -name "${out##*/}" -exec rm -rf {} +
echo "$out"
