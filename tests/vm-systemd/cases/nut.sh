#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "nut", on a fresh system where Debian's nut-server is installed but not set up (its units enabled,
# as its packages leave them): the package installed with dpkg -i, then NUT set up as the README tells a
# Pi user, from the package's example files. upsc follows OL, OB and FSD through an outage; stopping the
# daemon makes NUT's clients see the data gone within seconds, and starting it again brings it back.
. /usr/local/lib/koraxvm/lib.sh
begin nut
EXAMPLES=/usr/share/doc/koraxmonitor/examples/nut
STATUS_FILE=/run/koraxmonitor/nut.dev

# ups_is STATUS: NUT's clients are told STATUS; the answer is kept, for the host to show on a failure.
ups_is() {
    upsc koraxmonitor@localhost ups.status >"$OUT/upsc-last" 2>&1
    [ "$(grep -v '^Init SSL' "$OUT/upsc-last")" = "$1" ]
}
# ups_error: the client's error, if any ("Init SSL ..." is only a notice).
ups_error() { upsc koraxmonitor@localhost ups.status 2>&1 >/dev/null | grep '^Error'; }
# ups_gone: upsd has no data for the UPS to give.
ups_gone() { case $(ups_error) in *"Driver not connected"* | *"Data stale"*) return 0 ;; esac; return 1; }

must check "i2c-dev loads" modprobe i2c-dev
must board 0x03
must check "dpkg -i installs the package" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-i.txt"
must await 60 "the postinst started the unit" active

# The README's steps: the status file turned on, the example files into /etc/nut, ups.conf's section
# added to Debian's, the enumerator and the server restarted.
must settings NutStatusFile=$STATUS_FILE Sleep=1 TurnOffTime=8 ShutDownScript=/usr/local/lib/koraxvm/shutdown-script
systemctl restart "$UNIT"
must await 30 "the daemon writes the status file" grep -qx 'ups.status: OL' "$STATUS_FILE"
for f in nut.conf upsd.conf upsd.users ups.conf; do
    must check "the example $f is there" test -f "$EXAMPLES/$f"
done
must check "install -m 640 -g nut nut.conf upsd.conf upsd.users /etc/nut/" \
    install -m 640 -g nut "$EXAMPLES/nut.conf" "$EXAMPLES/upsd.conf" "$EXAMPLES/upsd.users" /etc/nut/
cat "$EXAMPLES/ups.conf" >>/etc/nut/ups.conf
check "systemctl mask --now nut-monitor (the Pi runs no upsmon, not even at the next boot)" systemctl mask --now nut-monitor
t0=$(now)
must check "systemctl restart nut-driver-enumerator nut-server" systemctl restart nut-driver-enumerator nut-server
note "# NUT restarted in $(since "$t0") s"
must await 60 "upsc says OL" ups_is OL
check "the driver is dummy-ups on the status file" sh -c \
    '[ "$(upsc koraxmonitor@localhost driver.name 2>/dev/null)" = dummy-ups ]'

must board 0x02
must await 20 "upsc says OB" ups_is OB
must await 30 "upsc says FSD OB once the turn-off time has run out" ups_is "FSD OB"
check "the daemon's shutdown ran: its dated entry" sh -c 'grep -q "  KORAX shutdown has started$" "$1"' _ "$LOG"
must board 0x03
must await 20 "upsc says OL with mains back" ups_is OL

# The daemon stops: systemd removes its runtime folder, and NUT is told no guess.
t0=$(now)
systemctl stop "$UNIT"
check "the status file went with the daemon" [ ! -e "$STATUS_FILE" ]
await 15 "NUT's clients see the data gone" ups_gone
note "# upsc after the stop: $(ups_error)"
systemctl start "$UNIT"
await 60 "starting the daemon again brings the data back: OL" ups_is OL
finish "done"
