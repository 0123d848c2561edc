#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The arm64 .deb as a Pi user installs it: a booted Debian arm64 system with systemd as PID 1, under
# qemu-system-aarch64 (tests/vm-systemd/run.sh). It takes the .deb that stage 70 built, and builds it the
# same way when it is not there (a run of this stage alone). With --prepare it only makes the guest's kernel
# and root file system in the cache folder (stage 44).
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"

need_architecture arm64
# qemu-user-static registers nothing here (PID 1 is not systemd): rootfs.sh hands its binfmt entry to
# the kernel for mmdebstrap (arch-test: how mmdebstrap learns that it can run arm64 programs). libelf1 and
# libssl3 are what the kernel's build tools need.
need_packages qemu-system-arm qemu-user-static mmdebstrap arch-test e2fsprogs gcc-aarch64-linux-gnu make cpio zstd \
    xz-utils kmod systemd libelf1 libssl3
# The arm64 package lists, for the kernel and busybox.
need_lists_for linux-image-arm64:arm64
[ "${1:-}" != --prepare ] || exec "$KORAX_ROOT/tests/vm-systemd/run.sh" --prepare

debs() { ls "$KORAX_BUILD"/debs/koraxmonitor_*_arm64.deb >/dev/null 2>&1; }
if ! debs; then
    echo "--- no arm64 .deb yet: stage 70 for arm64 alone (log: $KORAX_BUILD/package-arm64.log)"
    mkdir -p "$KORAX_BUILD"
    # Its own checks are stage 70's to report: this stage only needs the package.
    KORAX_PACKAGE_ARCHS=arm64 bash "$KORAX_ROOT/scripts/ci/70-package.sh" >"$KORAX_BUILD/package-arm64.log" 2>&1 ||
        grep '^FAIL' "$KORAX_BUILD/package-arm64.log" | cut -c1-200 | sed 's/^/stage 70 says: /'
    if ! debs; then
        tail -n 30 "$KORAX_BUILD/package-arm64.log"
        echo "FAIL - the arm64 .deb could not be built"
        exit 1
    fi
fi
exec "$KORAX_ROOT/tests/vm-systemd/run.sh"
