#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "outage", on a fresh system: the .deb installed with dpkg -i under a running systemd, which the
# postinst has enable and start the daemon; then shorter settings, a restart, and one outage run to its
# end: mains, battery, battery low, the daemon's own "init 0", and systemd powering the guest off, with no
# RestartOnMains, so that the last shutdown stage leaves the power-off alone. What
# happens after "init 0" is checked by the host, from the disk, once qemu has exited.
. /usr/local/lib/koraxvm/lib.sh
begin outage

# I2C as raspi-config turns it on: the character devices are there before the package is.
must check "i2c-dev loads" modprobe i2c-dev
must check "the board is on a bus of its own" stub_bus
must board 0x03

t0=$(now)
must check "dpkg -i installs the package" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-i.txt"
note "# dpkg -i took $(since "$t0") s"
check "the postinst enabled the unit" [ "$(systemctl is-enabled "$UNIT")" = enabled ]
must await 60 "the postinst started the unit" active
first=$(main_pid)
check "systemd's start line is in the journal" journal_has "Started $UNIT"
must await 60 "the daemon polls the board" polled_by "$first"
must await 30 "the first state line: mains and battery" log_line 1 "PRI_POW SEC_POW "

# With a key mistyped beside the real one: the unit's "koraxctl check --quiet" must say so in the journal.
# LowBatteryTurnOffTime empty: battery low shortens nothing, so the countdown itself brings the halt here.
# MainsSteadyTime empty: every pass on mains fills the time again, so that each outage of the next boot
# ("living") starts from the full TurnOffTime; with the shipped 60 s, the time would hold at none after
# this halt until mains had been steady for a minute.
must settings Sleep=1 TurnOffTime=8 LowBatteryTurnOffTime= MainsSteadyTime= 'SEC_POW=logger -t koraxvm-event on battery' TurnOfTime=60
# Without RestartOnMains the last shutdown stage does nothing: the guest powers off as it always has.
must check "RestartOnMains taken out of the shipped settings" sed -i '/^RestartOnMains=/d' "$(readlink -f "$SETTINGS_LINK")"
systemctl restart "$UNIT"
must await 30 "systemctl restart runs a new daemon" runs_as_new "$first"
check "koraxctl check's finding on the mistyped key is in the unit's journal" journal_has "unknown key 'TurnOfTime'"
daemon=$(main_pid)
echo "$daemon" >"$OUT/daemon.pid"
must await 30 "the new daemon polls the board" polled_by "$daemon"
lines=$(log_count)

must board 0x02
must await 20 "a state line: battery without mains" log_line $((lines + 1)) "SEC_POW "
check "koraxctl status tells when the halt is due" sh -c \
    'koraxctl status >"$1" 2>&1; grep -Eq "^the daemon: halt due at [0-9:]{8}, (in [0-9]+ s|now), unless mains returns$" "$1"' \
    _ "$OUT/status.txt"
await 20 "the SEC_POW command ran, as systemd runs it" sh -c 'journalctl -b -q -t koraxvm-event -o cat | grep -qx "on battery"'
must board 0x06
must await 20 "a state line: battery low" log_line $((lines + 2)) "SEC_POW BAT_LOW "

# From here on the daemon has the word: its "init 0" has systemd stop this unit with the rest. Should
# that never come, the case ends by itself, and says so.
note "koraxvm-waiting for the daemon's shutdown"
sync
sleep 90
bad "no shutdown within 90 s of the battery running low"
finish "no shutdown"
