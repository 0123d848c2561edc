#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts Debian's kernel for ARCH (amd64, arm64) in the cache folder CACHE, with the modules MODULE... and all
# they need, and prints the folder that holds it: vmlinuz, release (the release name), lib/modules/RELEASE/
# (the modules, with modules.builtin), order (their load order, as modprobe would load them, paths under
# lib/modules/RELEASE/) and i2c-stub.ko. Where the kernel package has no i2c-stub (Debian's arm64 kernel),
# it is built here against the kernel's own headers from the file in Debian's kernel source. Both virtual
# machines take their kernel here (tests/vm, tests/vm-systemd). Nothing is installed on this machine.
# Usage: kernel.sh ARCH CACHE MODULE...
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
arch=$1 cache=$2
shift 2
modules=("$@")
declare -A make_arch=([amd64]=x86 [arm64]=arm64)
declare -A cross=([amd64]=x86_64-linux-gnu- [arm64]=aarch64-linux-gnu-)
[ -n "${make_arch[$arch]:-}" ] || { echo "kernel.sh: no kernel for architecture $arch" >&2; exit 2; }
host_arch=$(dpkg --print-architecture)
mkdir -p "$cache"
cd "$cache"

# The kernel package that linux-image-ARCH points at today; the ABI is never pinned, since old ones leave
# the mirror.
resolve() {
    { apt-cache depends "linux-image-$arch:$arch" 2>/dev/null || true; } |
        awk '!found && $1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:[a-z0-9]+$/, "", $2); print $2; found = 1 }'
}
package=$(resolve)
if [ -z "$package" ]; then
    apt-get update -qq -o DPkg::Lock::Timeout=900 >&2 || true
    package=$(resolve)
fi
if [ -z "$package" ]; then
    # No package lists (offline): a kernel prepared earlier will do.
    out=$(find . -maxdepth 1 -type d -name 'kernel-linux-image-*' -printf '%f\n' | sort -V | tail -n 1)
    [ -n "$out" ] || { echo "kernel.sh: cannot resolve linux-image-$arch:$arch and no kernel is cached in $cache" >&2; exit 1; }
    echo "$cache/$out"
    exit 0
fi
version=$(apt-cache show "$package:$arch" | sed -n 's/^Version: //p' | sed -n 1p)
release=${package#linux-image-}
# Named kernel-*, apart from the linux-image-* folders of the steps before this one, laid out otherwise.
out=$cache/kernel-${package}_$version
# The modules of a kernel prepared earlier are what this call asks for, or it is prepared again.
if [ -f "$out/done" ] && [ "$(cat "$out/done")" = "${modules[*]}" ]; then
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

echo "kernel.sh: downloading $package $version" >&2
download "$package:$arch=$version"
mkdir -p "$work/image"
dpkg-deb -x "$(deb_of "$package")" "$work/image"
moddir=$work/image/lib/modules/$release
[ -d "$moddir" ] || moddir=$work/image/usr/lib/modules/$release
[ -f "$work/image/boot/vmlinuz-$release" ] || { echo "kernel.sh: $package has no /boot/vmlinuz-$release" >&2; exit 1; }

stub=$(find "$moddir" -name i2c-stub.ko | sed -n 1p)
if [ -n "$stub" ]; then
    cp "$stub" "$work/i2c-stub.ko"
else
    echo "kernel.sh: $package has no i2c-stub: building it against the kernel's headers" >&2
    common=$(apt-cache show "linux-headers-$release:$arch" | sed -n 's/^Depends: .*\(linux-headers-[^ ,]*-common\).*/\1/p' | sed -n 1p)
    kbuild=$(apt-cache show "linux-headers-$release:$arch" | sed -n 's/^Depends: .*\(linux-kbuild-[0-9.]*\).*/\1/p' | sed -n 1p)
    [ -n "$common" ] && [ -n "$kbuild" ] || { echo "kernel.sh: cannot tell the headers' dependencies for $release" >&2; exit 1; }
    download "linux-headers-$release:$arch=$version" "$common=$version" "$kbuild:$host_arch"
    mkdir -p "$work/headers"
    for p in "linux-headers-$release" "$common" "$kbuild"; do dpkg-deb -x "$(deb_of "$p")" "$work/headers"; done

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
    prefix=
    [ "$arch" = "$host_arch" ] || prefix=${cross[$arch]}
    make -s -C "$headers" M="$work/stub" ARCH="${make_arch[$arch]}" CROSS_COMPILE="$prefix" modules >"$work/stub/build.log" 2>&1 ||
        { cat "$work/stub/build.log" >&2; exit 1; }
    "${prefix}strip" --strip-debug "$work/stub/i2c-stub.ko"
    cp "$work/stub/i2c-stub.ko" "$work/i2c-stub.ko"
fi

# The modules asked for, with everything they need, in the order modprobe would load them.
depmod -b "$work/image" "$release"
rm -rf "$out.tmp" && mkdir -p "$out.tmp/lib/modules/$release"
for m in "${modules[@]}"; do
    modprobe -d "$work/image" -S "$release" --show-depends "$m"
done | awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' >"$work/order"
while read -r path; do
    install -D -m 0644 "$path" "$out.tmp/lib/modules/$release/${path#"$moddir"/}"
done <"$work/order"
sed "s#^$moddir/##" "$work/order" >"$out.tmp/order"
cp "$moddir"/modules.builtin "$moddir"/modules.builtin.modinfo "$moddir"/modules.order "$out.tmp/lib/modules/$release/"
cp "$work/image/boot/vmlinuz-$release" "$out.tmp/vmlinuz"
cp "$work/i2c-stub.ko" "$out.tmp/i2c-stub.ko"
echo "$release" >"$out.tmp/release"
echo "${modules[*]}" >"$out.tmp/done"
rm -rf "$out" && mv "$out.tmp" "$out"
# Only this kernel is kept.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'kernel-linux-image-*' ! -name "${out##*/}" -exec rm -rf {} +
echo "$out"
