#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "laststage", on a fresh disk of its own: the shipped settings (RestartOnMains set), a short outage
# run to the daemon's "init 0", and the battery staying. The last shutdown stage must then say on the
# console, once, that it waits for primary power, and wait instead of powering off, until shortly before
# systemd stops waiting for its hooks; then note the power-off in the kept mark for the next boot, the root
# file system read-write for that moment only. The host checks the console, the file system and the mark
# once qemu has exited; case "byhand" then boots the disk, as its owner would once mains is back.
. /usr/local/lib/koraxvm/lib.sh
begin laststage

must check "i2c-dev loads" modprobe i2c-dev
must check "the board is on a bus of its own" stub_bus
must board 0x03
must check "dpkg -i installs the package" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-i.txt"
must await 60 "the postinst started the unit" active
check "the shipped settings set RestartOnMains" grep -qx 'RestartOnMains=60' "$(readlink -f "$SETTINGS_LINK")"
first=$(main_pid)
must settings Sleep=1 TurnOffTime=3
systemctl restart "$UNIT"
must await 30 "systemctl restart runs a new daemon" runs_as_new "$first"
must await 30 "the new daemon polls the board" polled_by "$(main_pid)"

# What the board says at the next boot: mains came back while the guest was off.
echo 0x03 >"$KV/board-at-boot"
halt_on_battery 60 "koraxvm-waiting for the last stage"
