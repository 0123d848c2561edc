#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "laststage", on a fresh disk of its own: the shipped settings (RestartOnMains set), a short outage
# run to the daemon's "init 0", and the battery staying. The last shutdown stage must then say on the
# console, once, that it waits for primary power, and wait instead of powering off, until systemd stops
# waiting for its hooks. The host checks the console once qemu has exited.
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

# Said before the outage: "init 0" follows the dated entry in the same pass, and systemd may stop this
# script before it gets another word out.
note "koraxvm-waiting for the last stage"
sync
must board 0x02
must await 30 "the dated entry: the daemon's shutdown has started" grep -q '  KORAX shutdown has started$' "$LOG"
check "the halt mark is on /run, with RestartOnMains" grep -qx 'RestartOnMains=60' /run/koraxmonitor.halt
sleep 300
bad "no shutdown within 300 s of the dated entry"
finish "no shutdown"
