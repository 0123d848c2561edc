#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "restart", on a fresh disk of its own, two boots in one run of qemu (which lets the guest reboot
# here). The first: the shipped settings with a short RestartOnMains, an outage run to the daemon's
# "init 0", and mains returning during the halt, once systemd has stopped the daemon (the witness's stop
# sets the board). The last shutdown stage must then restart the guest by itself. The second boot, which
# this script tells by the first one's report: the daemon's next lines say that the host came back on
# mains, and koraxctl history ends the outage "restarted on mains". Then an administrator's poweroff on
# mains, with no halt of the daemon's: the last stage must leave it alone and the guest powers off. The
# host checks the console once qemu has exited.
. /usr/local/lib/koraxvm/lib.sh
# Written by the witness's stop when this file is there: mains returns once the daemon is stopped.
MAINS_AT_STOP=/run/koraxvm.board-at-stop

if grep -q '^koraxvm-waiting' "$KV/restart/report" 2>/dev/null; then
    # The boot after the restart: the report goes on.
    CASE=restart OUT=$KV/restart REPORT=$KV/restart/report
    note "koraxvm-restarted"
    check "the halt mark on /run is gone with the halt" [ ! -e /run/koraxmonitor.halt ]
    must await 60 "systemd started the daemon at boot" active
    must await 30 "the daemon polls the board" polled_by "$(main_pid)"
    entry=$(grep -n '  KORAX shutdown has started$' "$LOG" | tail -n 1 | cut -d: -f1)
    must check "the dated entry of the halt is in the log" [ -n "$entry" ]
    must await 30 "the daemon's next lines: restarted on mains, then mains" sh -c \
        '[ "$(tail -n +$(($1 + 1)) "$2" | cut -c21-)" = "$(printf " KORAX restarted on mains after its shutdown\nPRI_POW SEC_POW ")" ]' \
        _ "$entry" "$LOG"
    check "the daemon took the kept mark of the halt" [ ! -e /var/lib/koraxmonitor/halted ]
    check "koraxctl history: the outage ended in the shutdown, restarted on mains" sh -c \
        'koraxctl history >"$1" 2>&1; grep -Eq "shutdown.*, restarted on mains" "$1"' _ "$OUT/history.txt"
    # An administrator's poweroff on mains: no mark of the daemon's, so the last stage does nothing.
    note "koraxvm-poweroff by the administrator"
    finish "done"
fi

begin restart
must check "i2c-dev loads" modprobe i2c-dev
must check "the board is on a bus of its own" stub_bus
must board 0x03
must check "dpkg -i installs the package" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-i.txt"
must await 60 "the postinst started the unit" active
first=$(main_pid)
# Shorter than the shipped 60 s, which the last stage would wait out for nothing here: the board's
# "cut" never comes.
must settings Sleep=1 TurnOffTime=3 RestartOnMains=10
systemctl restart "$UNIT"
must await 30 "systemctl restart runs a new daemon" runs_as_new "$first"
must await 30 "the new daemon polls the board" polled_by "$(main_pid)"

echo 0x03 >"$MAINS_AT_STOP"
# And what the board says when the guest comes back up, before the daemon starts.
echo 0x03 >"$KV/board-at-boot"
halt_on_battery 10 "koraxvm-waiting for the last stage to restart the guest"
