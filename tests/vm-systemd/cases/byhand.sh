#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "byhand", the next boot of the disk that "laststage" powered off, booted as its owner would once
# mains is back (the board says mains from the boot on): the last stage's time had run out on battery, so
# this boot is no restart on mains. The daemon must say so in its next lines after the halt's dated entry,
# take the kept mark, and koraxctl history must end the outage "shutdown, powered off", never "restarted on
# mains". Then the guest powers itself off, with no mark of the daemon's.
. /usr/local/lib/koraxvm/lib.sh
begin byhand

must await 60 "systemd started the daemon at boot" active
must await 30 "the daemon polls the board" polled_by "$(main_pid)"
entry=$(grep -n '  KORAX shutdown has started$' "$LOG" | tail -n 1 | cut -d: -f1)
must check "the dated entry of the halt is in the log" [ -n "$entry" ]
must await 30 "the daemon's next lines: booted after powering off, then mains" sh -c \
    '[ "$(tail -n +$(($1 + 1)) "$2" | cut -c21-)" = "$(printf " KORAX booted after powering off at its shutdown\nPRI_POW SEC_POW ")" ]' \
    _ "$entry" "$LOG"
check "no restart on mains in the log" sh -c '! grep -q "KORAX restarted on mains" "$1"' _ "$LOG"
check "the daemon took the kept mark of the halt" [ ! -e /var/lib/koraxmonitor/halted ]
check "koraxctl history: the outage ended in the shutdown, powered off, and no restart on mains" sh -c \
    'koraxctl history >"$1" 2>&1; grep -Eq "shutdown.*, powered off" "$1" && ! grep -q "restarted on mains" "$1"' \
    _ "$OUT/history.txt"
finish "done"
