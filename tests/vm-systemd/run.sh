#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The arm64 .deb as a Pi user installs it: Debian 12 arm64 booted under qemu-system-aarch64 (software
# emulation) with systemd as PID 1, the package installed with dpkg -i, the kernel's i2c-stub as the board
# at 0x18. Each case is one run of qemu (one boot; two for "restart"), checked in the guest as it goes and
# here from its disk once qemu has exited. "living" boots the disk that "outage" left, as a Pi comes back up after its shutdown; "nut" has a
# disk of its own and runs beside them, as does "laststage", whose disk "byhand" boots after it, as its
# owner would; "restart" (two boots in one run of qemu, on a disk of its own) follows nut. "lowbattery" (a
# fresh disk) follows laststage and byhand, and "grace" boots the disk that lowbattery's halt left.
# Usage: tests/vm-systemd/run.sh [CASE...]   (outage, living, nut, laststage, byhand, restart, lowbattery,
# grace; all by default; living brings outage, byhand laststage, grace lowbattery)
#        tests/vm-systemd/run.sh --prepare   (only the kernel and the root file system, into the cache)
# Downloads are cached in ${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/vm-systemd, work files go to
# $KORAX_BUILD/vm-systemd. The .deb is $KORAX_BUILD/debs/koraxmonitor_*_arm64.deb.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
root=${KORAX_ROOT:-$(cd "$here/../.." && pwd)}
build=${KORAX_BUILD:-$root/build}
cache=${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/vm-systemd
work=$build/vm-systemd
# Seconds one run of qemu may take before it counts as hung; a case takes one to three and a half minutes.
boot_timeout=${KORAX_VM_SYSTEMD_TIMEOUT:-600}
# The packages of the cached root file system; a change of this list makes a new one.
packages=(systemd-sysv udev kmod libi2c0 logrotate nut-server nut-client)

all=(outage living nut laststage byhand restart lowbattery grace)
for tool in qemu-system-aarch64 mmdebstrap mkfs.ext4 debugfs journalctl zstd cpio depmod modprobe \
    aarch64-linux-gnu-gcc-12 make apt-get dpkg-deb timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "vm-systemd: skipped: $tool is missing (scripts/ci/85-arm64-systemd.sh installs what the test needs)"
        exit 77
    fi
done
prepare_only=
if [ "${1:-}" = --prepare ]; then prepare_only=1; shift; fi
if [ $# -gt 0 ]; then wanted=("$@"); else wanted=("${all[@]}"); fi
for name in "${wanted[@]}"; do
    [ -f "$here/cases/$name.sh" ] || { echo "vm-systemd: no case $name (cases: ${all[*]})" >&2; exit 2; }
done
want() { [[ " ${wanted[*]} " == *" $1 "* ]]; }
# living continues from outage's disk, byhand from laststage's.
if want living && ! want outage; then wanted=(outage "${wanted[@]}"); fi
if want byhand && ! want laststage; then wanted=(laststage "${wanted[@]}"); fi
# grace continues from lowbattery's.
if want grace && ! want lowbattery; then wanted=(lowbattery "${wanted[@]}"); fi

mkdir -p "$work" "$cache"
start=$SECONDS
# The root file system takes minutes the first time: it is made while the kernel is prepared.
"$here/rootfs.sh" "$cache" "${packages[@]}" >"$work/rootfs.path" 2>"$work/rootfs.log" &
rootfs_job=$!
# On a failure here the root file system is still made (and cached) before the run ends.
kernel=$("$root/tests/support/kernel.sh" arm64 "$cache/kernel" virtio_pci virtio_blk ext4 virtio-rng i2c-dev) && "$here/initramfs.sh" "$cache" "$kernel" "$work/initrd.img" || {
    echo "vm-systemd: FAILED: the kernel, its i2c-stub or the initramfs could not be made"
    wait "$rootfs_job" || true
    exit 1
}
echo "vm-systemd: kernel $(basename "$kernel"), initramfs $(du -k "$work/initrd.img" | cut -f1) KiB, ready after $((SECONDS - start)) s"
if ! wait "$rootfs_job"; then
    echo "vm-systemd: FAILED: the root file system could not be made"
    sed 's/^/    /' "$work/rootfs.log"
    exit 1
fi
rootfs=$(cat "$work/rootfs.path")
if [ -n "$prepare_only" ]; then
    echo "vm-systemd: root file system $(basename "$rootfs"), ready after $((SECONDS - start)) s"
    exit 0
fi

deb=$(find "$build/debs" -maxdepth 1 -name 'koraxmonitor_*_arm64.deb' 2>/dev/null | sort -V | tail -n 1)
[ -n "$deb" ] || { echo "vm-systemd: no $build/debs/koraxmonitor_*_arm64.deb (KORAX_PACKAGE_ARCHS=arm64 scripts/ci/70-package.sh builds it)" >&2; exit 1; }
echo "vm-systemd: package $(basename "$deb")"
# NUT's case needs what the package brings for NUT: without it there is nothing to test yet.
nut_skip=
if want nut; then
    listing=$(dpkg-deb -c "$deb")
    if ! grep -q '/usr/share/doc/koraxmonitor/examples/nut/ups.conf' <<<"$listing"; then
        nut_skip="the package ships no NUT example files (/usr/share/doc/koraxmonitor/examples/nut/)"
    elif ! grep -q '/nut-driver@koraxmonitor.service.d/' <<<"$listing"; then
        nut_skip="the package ships no drop-in for nut-driver@koraxmonitor.service"
    fi
fi

if want nut && [ -z "$nut_skip" ]; then
    "$here/image.sh" "$rootfs" "$kernel" "$deb" "$work/base.img" "$work/nut.img"
else
    "$here/image.sh" "$rootfs" "$kernel" "$deb" "$work/base.img"
fi
echo "vm-systemd: root file system $(basename "$rootfs"), disk ready after $((SECONDS - start)) s"

# boot NAME DISK: one boot of the guest with case NAME; leaves qemu's exit code and the evidence in out/NAME.
# A guest's restart ends qemu, except in case "restart", whose guest restarts itself and comes back up.
boot() {
    local name=$1 disk=$2 out=$work/out/$1 rc=0 t0=$SECONDS noreboot=-no-reboot
    [ "$name" != restart ] || noreboot=
    rm -rf "$out" && mkdir -p "$out"
    timeout --kill-after=10 "$boot_timeout" qemu-system-aarch64 \
        -M virt -cpu max,pauth-impdef=on -m 512 -smp 2 -accel tcg -display none -monitor none ${noreboot} \
        -nic none -kernel "$kernel/vmlinuz" -initrd "$work/initrd.img" \
        -append "root=/dev/vda rw console=ttyAMA0 panic=1 fsck.mode=skip quiet trace_event=smbus:* koraxvm.case=$name" \
        -drive "file=$disk,if=virtio,format=raw" -device virtio-rng-pci \
        -serial "file:$out/console.txt" </dev/null >"$out/qemu.txt" 2>&1 || rc=$?
    echo "$rc" >"$out/rc"
    echo $((SECONDS - t0)) >"$out/seconds"
    # The evidence, read from the disk of the guest that is off now.
    {
        echo "rdump /var/lib/koraxvm $out"
        echo "rdump /var/log/journal $out"
        echo "dump /var/log/koraxmonitor.log $out/koraxmonitor.log"
        echo "dump /var/log/koraxmonitor.log.1 $out/koraxmonitor.log.1"
        echo "dump /var/lib/koraxmonitor/halted $out/halted"
    } >"$out/debugfs.cmd"
    debugfs -f "$out/debugfs.cmd" "$disk" >"$out/debugfs.txt" 2>&1 || true
    # How the guest left its file system: clean, or with a journal to replay.
    dumpe2fs -h "$disk" >"$out/fs.txt" 2>&1 || true
}

# The host's checks: shared ones here, each case's own in cases/NAME.check.
verdict() {
    local name=$1 out=$work/out/$1 rc
    rc=$(cat "$out/rc")
    differences=0
    differ() {
        echo "  DIFFERS: $1"
        [ $# -lt 2 ] || sed 's/^/    /' <<<"$2"
        differences=$((differences + 1))
    }
    # same WHAT EXPECTED GOT: equal texts, or the difference is shown.
    same() {
        local d
        d=$(diff -u --label "expected $1" --label "got $1" <(printf '%s\n' "$2") <(printf '%s\n' "$3")) || differ "$1" "$d"
    }
    # wire PID TRACE: that process's bus transactions, one token each: w<byte> for a write-byte, r<byte>
    # for a read-byte, "!" after a failed one; anything else at 0x18 or elsewhere matches nothing.
    wire() {
        awk -v pid="$1" '
            function field(name,   i) { for (i = 1; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
            $1 !~ ("-" pid "$") { next }
            {
                event = ""
                for (i = 1; i <= NF; i++) if ($i ~ /^smbus_[a-z]+:$/) { event = $i; break }
                if (field("a") != "018" || field("f") != "0000" || $0 !~ / BYTE( |$)/) { printf "odd[%s] ", $0; next }
            }
            event == "smbus_write:" { c = field("c"); pending = "w" (length(c) < 2 ? "0" c : c) }
            event == "smbus_read:" { pending = "r" }
            event == "smbus_reply:" { match($0, /l=1 \[[0-9a-f]+\]/); pending = "r" substr($0, RSTART + 5, RLENGTH - 6) }
            event == "smbus_result:" { res = field("res"); printf "%s ", (res < 0 ? substr(pending, 1, pending ~ /^w/ ? 3 : 1) "!" : pending) }
        ' "$2" 2>/dev/null
    }
    journal() { journalctl --directory="$out/journal" --no-pager -q "$@" 2>/dev/null; }
    report=$out/koraxvm/$name/report
    [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || differ "the guest hung: the timeout of $boot_timeout s ended qemu"
    [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] || differ "qemu exited with $rc, not 0 (a guest's poweroff)"
    if [ ! -s "$report" ]; then
        differ "the guest left no report on its disk (the case never started, or the disk was not synced)"
    else
        grep -E '^(ok|FAIL) - ' "$report" | sed 's/^/  guest: /'
        grep -q '^FAIL - ' "$report" && differ "the guest's checks failed: $(grep -c '^FAIL - ' "$report")"
    fi
    # shellcheck source=/dev/null
    . "$here/cases/$name.check"
    [ "$differences" -eq 0 ]
}

# run_case NAME DISK: the boot and its verdict, with the files to look at when it fails.
run_case() {
    local name=$1 out=$work/out/$1
    boot "$name" "$2"
    if verdict "$name" >"$work/verdict-$name.txt" 2>&1; then
        echo "passed" >"$work/result-$name"
    else
        echo "FAILED" >"$work/result-$name"
        {
            echo "  the guest's markers on the console, last lines:"
            tr -d '\r' <"$out/console.txt" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | grep -a -E 'koraxvm|Kernel panic|reboot:' |
                tail -n 25 | sed 's/^/    /'
            [ -s "$out/qemu.txt" ] && sed 's/^/    qemu: /' "$out/qemu.txt"
            echo "  files in $out"
        } >>"$work/verdict-$name.txt"
    fi
}

rm -f "$work"/result-* "$work"/verdict-*
# laststage, restart and lowbattery boot fresh disks of their own, copied before outage takes the first one.
for name in laststage restart lowbattery; do
    if want "$name"; then cp --sparse=always "$work/base.img" "$work/$name.img"; fi
done
chain_outage() {
    mv "$work/base.img" "$work/outage.img"
    run_case outage "$work/outage.img"
    want living || return 0
    if [ "$(cat "$work/result-outage")" = passed ]; then
        run_case living "$work/outage.img"
    else
        echo "FAILED" >"$work/result-living"
        echo "  not run: it boots the disk that outage leaves, and outage failed" >"$work/verdict-living.txt"
    fi
}
chain_nut() {
    if [ -n "$nut_skip" ]; then
        echo "skipped" >"$work/result-nut"
        echo "  SKIPPED: $nut_skip" >"$work/verdict-nut.txt"
    else
        run_case nut "$work/nut.img"
    fi
}
chain_laststage() {
    run_case laststage "$work/laststage.img"
    want byhand || return 0
    if [ "$(cat "$work/result-laststage")" = passed ]; then
        run_case byhand "$work/laststage.img"
    else
        echo "FAILED" >"$work/result-byhand"
        echo "  not run: it boots the disk that laststage leaves, and laststage failed" >"$work/verdict-byhand.txt"
    fi
}
# restart after nut, on its own disk whatever nut's result: three guests at a time, not four.
chain_nut_restart() {
    if want nut; then chain_nut; fi
    if want restart; then run_case restart "$work/restart.img"; fi
}
# grace boots the disk that lowbattery's halt left, whatever the host finds in lowbattery's log, once its
# guest got as far as the halt.
chain_lowbattery() {
    run_case lowbattery "$work/lowbattery.img"
    want grace || return 0
    if grep -q '^koraxvm-waiting' "$work/out/lowbattery/koraxvm/lowbattery/report" 2>/dev/null &&
        [ "$(cat "$work/out/lowbattery/rc")" = 0 ]; then
        run_case grace "$work/lowbattery.img"
    else
        echo "FAILED" >"$work/result-grace"
        echo "  not run: it boots the disk that lowbattery leaves after its halt, and lowbattery's guest did not get there" >"$work/verdict-grace.txt"
    fi
}
# lowbattery and grace after outage and living, the shorter of the chains beside laststage and byhand:
# three guests at a time.
chain_outage_lowbattery() {
    if want outage || want living; then chain_outage; fi
    if want lowbattery; then chain_lowbattery; fi
}
jobs=()
if want outage || want lowbattery; then chain_outage_lowbattery & jobs+=($!); fi
if want nut || want restart; then chain_nut_restart & jobs+=($!); fi
if want laststage; then chain_laststage & jobs+=($!); fi
for job in "${jobs[@]}"; do wait "$job" || true; done

passed=0 failed=0 skipped=0
for name in "${all[@]}"; do
    want "$name" || continue
    result=$(cat "$work/result-$name" 2>/dev/null || echo FAILED)
    seconds=$(cat "$work/out/$name/seconds" 2>/dev/null || true)
    [ "$result" = skipped ] && seconds=
    echo "vm-systemd: $name $result${seconds:+ (boot of $seconds s)}"
    cat "$work/verdict-$name.txt" 2>/dev/null || true
    case $result in passed) passed=$((passed + 1)) ;; skipped) skipped=$((skipped + 1)) ;; *) failed=$((failed + 1)) ;; esac
done
echo "vm-systemd: $passed passed, $failed failed, $skipped skipped, in $((SECONDS - start)) s"
[ "$failed" -eq 0 ]
