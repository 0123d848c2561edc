#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The production daemon, as the install rules install it, on a real Linux I2C stack: a Debian kernel under
# qemu, the kernel's i2c-stub as the board at 0x18, one boot per case in cases/, each checked here.
# Usage: tests/vm/run.sh [CASE...]   (case names without .case; all of them by default)
# Work files go to $KORAX_BUILD/vm (KORAX_BUILD defaults to build/), the kernel to
# ${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/vm, outside the clone.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
root=${KORAX_ROOT:-$(cd "$here/../.." && pwd)}
build=${KORAX_BUILD:-$root/build}
work=$build/vm
cache=${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/vm
# Seconds a boot may take before it counts as hung; a boot takes about 20 s here.
boot_timeout=${KORAX_VM_TIMEOUT:-300}

for tool in qemu-system-x86_64 /bin/busybox dash i2cset i2cget cpio cmake apt-get dpkg-deb depmod modprobe timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "vm: skipped: $tool is missing (scripts/ci/80-vm.sh installs what the test needs)"
        exit 77
    fi
done

if [ $# -gt 0 ]; then cases=("$@"); else cases=(); for f in "$here"/cases/*.case; do cases+=("$(basename "$f" .case)"); done; fi
for name in "${cases[@]}"; do [ -f "$here/cases/$name.case" ] || { echo "vm: no case $name in $here/cases" >&2; exit 2; }; done

kernel=$("$root/tests/support/kernel.sh" amd64 "$cache/kernel" i2c-dev)
echo "vm: kernel $(basename "$kernel")"

# The daemon as it ships, installed into a staging tree from the build folder (the tree that stage 10 builds
# and tests; its install rules take the daemon, koraxctl and their files, no test stand-in), which builds
# here only what the install takes when it is not built yet.
mkdir -p "$work"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/daemon-configure.log"
cmake --build "$build" -j2 --target koraxmonitor koraxmonitor-laststage koraxctl korax_packaging_files >"$work/daemon-build.log"
rm -rf "$work/stage"
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/daemon-install.log"
"$here/initramfs.sh" "$work/stage" "$kernel" "$work/base.cpio"

failed=()
for name in "${cases[@]}"; do
    out=$work/out/$name
    rm -rf "$out" && mkdir -p "$out"
    cp "$here/cases/$name.case" "$out/case"
    # The case rides on the base initramfs as a second archive, which the kernel unpacks over the first.
    (cd "$out" && echo case | cpio -o -H newc --quiet) | cat "$work/base.cpio" - >"$out/initrd"
    start=$SECONDS
    rc=0
    timeout --kill-after=10 "$boot_timeout" qemu-system-x86_64 \
        -accel tcg -m 256 -smp 1 -nographic -monitor none -no-reboot -nic none \
        -kernel "$kernel/vmlinuz" -initrd "$out/initrd" -append "console=ttyS0 quiet panic=-1" \
        -serial "file:$out/console.txt" -serial "file:$out/report.txt" \
        -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null >"$out/qemu.txt" 2>&1 || rc=$?
    if "$here/check.sh" "$out/case" "$out" "$rc" >"$out/verdict.txt"; then
        echo "vm: $name passed in $((SECONDS - start)) s"
    else
        failed+=("$name")
        echo "vm: $name FAILED in $((SECONDS - start)) s (files in $out)"
        cat "$out/verdict.txt"
        echo "  the guest's console, last lines:"
        # Without the terminal escapes and CRs that start the serial log.
        tr -d '\r' <"$out/console.txt" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' | tail -n 15 | sed 's/^/    /'
        echo
        [ -s "$out/qemu.txt" ] && sed 's/^/    qemu: /' "$out/qemu.txt"
    fi
done
echo "vm: $((${#cases[@]} - ${#failed[@]})) passed, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
