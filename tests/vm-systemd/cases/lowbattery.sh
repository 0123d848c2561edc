#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "lowbattery", on a fresh disk of its own: the package installed with dpkg -i and left with its
# shipped settings (Sleep=5, TurnOffTime=300, LowBatteryTurnOffTime=0, RestartOnMains=60, no
# ShutDownScript), as most Pis run it. Mains fails, the battery runs low a few passes later, and the daemon
# halts the guest at once with "init 0". Its log must hold the pass that brought the halt, although systemd
# stops the daemon within a second of "init 0": the dated entry, then the state line with BAT_LOW.
# Mains comes back during the halt (the witness's stop sets the board), so the last stage restarts the
# guest 60 s after the shutdown bytes, which ends qemu here; case "grace" boots the disk next. The host
# checks the log, the journal and the history that the witness took, once qemu has exited.
. /usr/local/lib/koraxvm/lib.sh
begin lowbattery

must check "i2c-dev loads" modprobe i2c-dev
must check "the board is on a bus of its own" stub_bus
must board 0x03
must check "dpkg -i installs the package" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-i.txt"
must await 60 "the postinst started the unit" active
daemon=$(main_pid)
echo "$daemon" >"$OUT/daemon.pid"
settings=$(readlink -f "$SETTINGS_LINK")
cp "$settings" "$OUT/settings"
for pair in Sleep=5 TurnOffTime=300 LowBatteryTurnOffTime=0 RestartOnMains=60; do
    must check "the shipped settings have $pair" grep -qx "$pair" "$settings"
done
must check "the shipped settings have no ShutDownScript: the halt is \"init 0\"" sh -c '! grep -q "^ShutDownScript=" "$1"' _ "$settings"
must await 30 "the daemon polls the board" polled_by "$daemon"
must await 30 "the first state line: mains and battery" log_line 1 "PRI_POW SEC_POW "

# Mains returns during the halt, once systemd has stopped the daemon; the next boot finds it there.
echo 0x03 >/run/koraxvm.board-at-stop
echo 0x03 >"$KV/board-at-boot"
# The witness's stop takes koraxctl history then: the daemon is gone, and its log is what the halt left.
: >/run/koraxvm.history-at-stop

must board 0x02
must await 20 "a state line: battery without mains" log_line 2 "SEC_POW "
# Two more passes on battery (Sleep=5) before the battery runs low.
sleep 12
# Said before battery low: "init 0" comes on the pass that sees it, and systemd may stop this case before
# it gets another word out.
note "koraxvm-waiting for the daemon's halt on battery low"
sync
must board 0x06
await 20 "the dated entry: the daemon's shutdown has started" grep -q '  KORAX shutdown has started$' "$LOG"
sleep 120
bad "no shutdown within 120 s of the battery running low"
finish "no shutdown"
