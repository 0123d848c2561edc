#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts a Debian kernel and its two I2C modules in the cache folder CACHE and prints the folder that holds
# them (vmlinuz, i2c-dev.ko, i2c-stub.ko). Nothing is installed on this machine: only three files are taken
# out of the package. Usage: kernel.sh CACHE
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cache=$1
mkdir -p "$cache"
cd "$cache"

# The kernel package that linux-image-amd64 points at today; the ABI is never pinned, since old ones leave
# the mirror.
resolve() { { apt-cache depends linux-image-amd64 2>/dev/null || true; } | awk '!found && $1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; found = 1 }'; }
package=$(resolve)
if [ -z "$package" ]; then
    apt-get update -qq >&2 || true
    package=$(resolve)
fi
if [ -z "$package" ]; then
    # No package lists (offline): a kernel taken out earlier will do.
    package=$(find . -maxdepth 1 -type d -name 'linux-image-*' -printf '%f\n' | sort -V | tail -n 1)
    [ -n "$package" ] || { echo "kernel.sh: cannot resolve linux-image-amd64 and no kernel is cached in $cache" >&2; exit 1; }
fi

out=$cache/$package
if [ ! -f "$out/vmlinuz" ] || [ ! -f "$out/i2c-dev.ko" ] || [ ! -f "$out/i2c-stub.ko" ]; then
    deb=$(find . -maxdepth 1 -name "${package}_*.deb" | sed -n 1p)
    if [ -z "$deb" ]; then
        echo "kernel.sh: downloading $package" >&2
        apt-get download -qq -o APT::Sandbox::User=root "$package" >&2
        deb=$(find . -maxdepth 1 -name "${package}_*.deb" | sed -n 1p)
        [ -n "$deb" ] || { echo "kernel.sh: apt-get download $package left no .deb in $cache" >&2; exit 1; }
    fi
    rm -rf "$out.tmp" && mkdir -p "$out.tmp"
    dpkg-deb --fsys-tarfile "$deb" |
        tar -x -C "$out.tmp" --wildcards './boot/vmlinuz-*' '*/kernel/drivers/i2c/i2c-dev.ko' '*/kernel/drivers/i2c/i2c-stub.ko'
    for f in "$out.tmp"/boot/vmlinuz-* "$out.tmp"/*/modules/*/kernel/drivers/i2c/i2c-dev.ko \
             "$out.tmp"/*/modules/*/kernel/drivers/i2c/i2c-stub.ko; do
        [ -f "$f" ] || { echo "kernel.sh: $deb lacks ${f##*/}" >&2; exit 1; }
    done
    cp "$out.tmp"/boot/vmlinuz-* "$out.tmp/vmlinuz"
    cp "$out.tmp"/*/modules/*/kernel/drivers/i2c/i2c-{dev,stub}.ko "$out.tmp/"
    rm -rf "$out" && mkdir -p "$out"
    mv "$out.tmp"/vmlinuz "$out.tmp"/i2c-dev.ko "$out.tmp"/i2c-stub.ko "$out/"
    rm -rf "$out.tmp"
    # The three files are all that is kept; the package and any older kernel can go.
    rm -f "$deb"
    find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' ! -name "$package" -exec rm -rf {} +
fi
echo "$out"
