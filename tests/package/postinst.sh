#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package's postinst, the real script, run as dpkg runs it ("configure" and the version before) in a
# throwaway root: this host's /usr seen through an overlay whose changes land in this test's folder, an /etc of
# the test's own, the built koraxctl, and a stand-in for dpkg-query that answers the conffiles' hashes. Each
# case lays out the settings as an upgrade leaves them and holds postinst's words against the case's.
# Needs root (mount namespace, overlay, chroot); skipped otherwise. Usage: postinst.sh KORAXCTL SOURCE-DIR
set -u
koraxctl=$1 source=$2
skip() { echo "SKIPPED - $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the throwaway root needs root"
command -v unshare >/dev/null && command -v chroot >/dev/null || skip "unshare or chroot is missing"
work=$(mktemp -d "${TMPDIR:-/tmp}/korax-postinst.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0 passed=0
ok() { passed=$((passed + 1)); }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }

settings=/etc/koraxmonitor/config.korax
read=/usr/share/koraxmonitor/config.korax
shipped=$(cat "$source/packaging/config.korax")
shipped_md5=$(md5sum <"$source/packaging/config.korax" | cut -d' ' -f1)
old_edit=$'Logfile=/var/log/koraxmonitor.log\nSleep=3\nTurnOffTime=120\n'

# root CASE: a fresh root for the case; prints its path.
root() {
    local r=$work/$1/root
    mkdir -p "$r"/{usr,etc,dev,proc,tmp,fake} "$work/$1/upper" "$work/$1/overlay-work"
    for link in bin lib lib64 sbin; do [ -L "/$link" ] && ln -s "usr/$link" "$r/$link"; done
    cp /etc/passwd /etc/group "$r/etc/"
    [ -f /etc/ld.so.cache ] && cp /etc/ld.so.cache "$r/etc/"
    : >"$r/dev/null"
    cp "$koraxctl" "$r/fake/koraxctl"
    cp "$source/debian/koraxmonitor.postinst" "$r/postinst"
    echo "$r"
}

# dpkg_query ROOT CONFFILES: the stand-in for dpkg-query, which answers ${Conffiles} with CONFFILES lines.
dpkg_query() {
    printf '#!/bin/sh\ncat <<"END"\n%s\nEND\n' "$2" >"$1/fake/dpkg-query"
    chmod 755 "$1/fake/dpkg-query"
}

# configure CASE ROOT [PREVIOUS-VERSION]: postinst configure in the root; its output in $out, status in $status.
configure() {
    local c=$1 r=$2
    shift 2
    status=0
    out=$(unshare --mount --propagation private sh -c '
        root=$1 case=$2
        shift 2
        mount -t overlay overlay -o "lowerdir=/usr,upperdir=$case/upper,workdir=$case/overlay-work" "$root/usr" &&
            mount --bind /dev/null "$root/dev/null" && mount --bind /proc "$root/proc" || exit 99
        exec chroot "$root" env -i PATH=/fake:/usr/sbin:/usr/bin:/sbin:/bin sh /postinst configure "$@"' \
        sh "$r" "$work/$c" "$@" 2>&1) || status=$?
}

expect() {  # expect DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok; else fail "$what"; printf '%s\n' "$out" | sed 's/^/    /'; fi
}
said() { grep -qxF -- "$1" <<<"$out"; }
not_said() { ! grep -qF -- "$1" <<<"$out"; }

# What postinst says of each key, in koraxctl's words.
: >"$work/empty.korax"
line_of() { "$koraxctl" check --missing-keys "$work/empty.korax" | grep "^no $1: " | sed 's/^/  /'; }
no_low=$(line_of LowBatteryTurnOffTime) no_steady=$(line_of MainsSteadyTime)
no_grace=$(line_of ShutDownGraceTime) no_restart=$(line_of RestartOnMains)
[ -n "$no_low" ] && [ -n "$no_steady" ] && [ -n "$no_grace" ] && [ -n "$no_restart" ] ||
    { echo "FAIL - koraxctl check --missing-keys names no key of an empty file"; exit 1; }
lacks="$settings, kept as you edited it, lacks safety settings that this version ships:"

# The overlay is this kernel's to give: a root without it is no fault of the script's.
r=$(root probe)
unshare --mount --propagation private \
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/probe/upper,workdir=$work/probe/overlay-work" "$r/usr" \
    >"$work/probe.out" 2>&1 || skip "no overlay mount here: $(cat "$work/probe.out")"

# ---- an upgrade with settings edited before the safety keys came: each named, the file left as it is ----
r=$(root edited)
mkdir -p "$r/etc/koraxmonitor" && printf '%s' "$old_edit" >"$r$settings"
dpkg_query "$r" " $settings $shipped_md5"
configure edited "$r" 0.2.0
expect "edited: postinst succeeds (status $status)" [ "$status" = 0 ]
expect "edited: it says that the kept settings lack safety keys" said "$lacks"
for line in "$no_low" "$no_steady" "$no_grace" "$no_restart"; do
    expect "edited: it names '${line:2:40}...'" said "$line"
done
expect "edited: no packaged copy there, so it names none" not_said ".dpkg-dist"
expect "edited: it says what to do" said "Add the lines named to $settings, then: systemctl restart koraxmonitor"
expect "edited: the settings are left byte for byte" [ "$(cat "$r$settings"; echo x)" = "${old_edit}x" ]
expect "edited: the daemon's path is the link to them" [ "$(readlink "$work/edited/upper/share/koraxmonitor/config.korax")" = "$settings" ]

# ---- the same where dpkg put the new packaged settings beside them, and two keys were added by hand ----
r=$(root beside)
mkdir -p "$r/etc/koraxmonitor"
printf '%sLowBatteryTurnOffTime=0\nRestartOnMains=\n' "$old_edit" >"$r$settings"
printf '%s\n' "$shipped" >"$r$settings.dpkg-dist"
dpkg_query "$r" " $settings $shipped_md5"
configure beside "$r" 0.2.0
expect "beside: postinst succeeds (status $status)" [ "$status" = 0 ]
expect "beside: it names MainsSteadyTime" said "$no_steady"
expect "beside: it names ShutDownGraceTime" said "$no_grace"
expect "beside: not the key given, nor the one given empty" bash -c '! grep -qE "^  no (LowBatteryTurnOffTime|RestartOnMains):" <<<"$1"' _ "$out"
expect "beside: it names the packaged copy" \
    said "The packaged settings are in $settings.dpkg-dist. Add the lines named to $settings, then: systemctl restart koraxmonitor"

# ---- from 0.1.0, whose edited settings were the conffile at the daemon's path: moved, then named ----
r=$(root release)
mkdir -p "$r/etc/koraxmonitor" "$work/release/upper/share/koraxmonitor"
printf '%s\n' "$shipped" >"$r$settings"
printf '%s' "$old_edit" >"$work/release/upper/share/koraxmonitor/config.korax"
dpkg_query "$r" " $settings $shipped_md5
 $read 0123456789abcdef0123456789abcdef obsolete"
configure release "$r" 0.1.0-1
expect "0.1.0: postinst succeeds (status $status)" [ "$status" = 0 ]
expect "0.1.0: the edit moved to /etc" said "Preserving user changes to $settings (moved from $read); the packaged settings are in $settings.dpkg-dist"
expect "0.1.0: the moved settings are the edit" [ "$(cat "$r$settings"; echo x)" = "${old_edit}x" ]
for line in "$lacks" "$no_low" "$no_steady" "$no_grace" "$no_restart"; do
    expect "0.1.0: it says '${line:0:40}...'" said "$line"
done
expect "0.1.0: it names the packaged copy" said "The packaged settings are in $settings.dpkg-dist. Add the lines named to $settings, then: systemctl restart koraxmonitor"

# ---- the shipped settings, on an upgrade and on a first install: no word of missing keys ----
r=$(root shipped)
mkdir -p "$r/etc/koraxmonitor" && printf '%s\n' "$shipped" >"$r$settings"
dpkg_query "$r" " $settings $shipped_md5"
configure shipped "$r" 0.2.0
expect "shipped, upgrade: postinst succeeds (status $status)" [ "$status" = 0 ]
expect "shipped, upgrade: no word of missing keys" not_said "lacks safety settings"
r=$(root first)
mkdir -p "$r/etc/koraxmonitor" && printf '%s' "$old_edit" >"$r$settings"
dpkg_query "$r" ""
configure first "$r"
expect "first install: postinst succeeds (status $status)" [ "$status" = 0 ]
expect "first install: the upgrade's notice is not given" not_said "lacks safety settings"
expect "first install: check's findings name the missing keys all the same" \
    grep -qF "$settings: warning: ${no_restart:2}" <<<"$out"

echo "postinst: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
