#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "grace", the next boot of the disk that "lowbattery" left (its last stage restarted the guest with
# mains back): a ShutDownScript that never returns, and ShutDownGraceTime=10. On battery the daemon
# starts the script and goes on polling while it runs; once the grace has run out with the host still up,
# it says so and halts with "init 0" itself, and systemd powers the guest off. TurnOffTime=0 starts the
# sequence on the first pass on battery, and the battery never runs low (which would halt at once);
# RestartOnMains is taken out, so that the power-off comes at once. The host checks the journal's times
# once qemu has exited.
. /usr/local/lib/koraxvm/lib.sh
begin grace
SCRIPT=/usr/local/lib/koraxvm/hung-script

# polls PID: how many status bytes that process has read so far.
polls() { grep -c -- "koraxmonitor-$1 .* smbus_reply: " "$TRACE"; }
# polled_more PID COUNT: that process has read more than COUNT status bytes.
polled_more() { [ "$(polls "$1")" -gt "$2" ]; }

must await 60 "systemd started the daemon at boot" active
must await 30 "the daemon polls the board" polled_by "$(main_pid)"
# After the daemon's own halt, the time holds at none until mains has been steady: it is kept on /run.
check "the turn-off time is held after the halt: kept on /run" test -s /run/koraxmonitor.countdown
check "after the halt on battery low, the next lines: restarted on mains, then mains" sh -c \
    '[ "$(tail -n 2 "$1" | cut -c21-)" = "$(printf " KORAX restarted on mains after its shutdown\nPRI_POW SEC_POW ")" ]' _ "$LOG"

first=$(main_pid)
must settings ShutDownScript=$SCRIPT ShutDownGraceTime=10 TurnOffTime=0
must check "RestartOnMains taken out of the shipped settings" sed -i '/^RestartOnMains=/d' "$(readlink -f "$SETTINGS_LINK")"
systemctl restart "$UNIT"
must await 30 "systemctl restart runs a new daemon" runs_as_new "$first"
daemon=$(main_pid)
echo "$daemon" >"$OUT/daemon.pid"
must await 30 "the new daemon polls the board" polled_by "$daemon"
check "koraxctl check knows ShutDownGraceTime" [ "$(journal_count "unknown key 'ShutDownGraceTime'")" -eq 0 ]
must await 20 "the new daemon's first state line: mains and battery" sh -c '[ "$(tail -n 1 "$1" | cut -c21-)" = "PRI_POW SEC_POW " ]' _ "$LOG"

must board 0x02
must await 20 "the daemon started the ShutDownScript" test -s "$KV/hung-script"
seen=$(polls "$daemon")
note "# the script $(cat "$KV/hung-script"); the daemon had read the board $seen times"
# From here on the daemon has the word: its "init 0" comes once the grace has run out.
note "koraxvm-waiting for the daemon to halt the guest after the grace"
sync
# Sleep=5: a pass 5 s after the script's start, before the grace has run out.
await 9 "the daemon polls on while the script runs" polled_more "$daemon" "$seen"
sync
sleep 60
bad "no shutdown within 60 s of the ShutDownScript's start"
finish "no shutdown"
