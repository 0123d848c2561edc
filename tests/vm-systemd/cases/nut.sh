#!/bin/sh
# Case "nut", on a fresh system with Debian's nut-server: the package installed with dpkg -i, NUT set up
# from the package's example files and started by systemd, the daemon's NutStatusFile turned on. upsc
# follows OL, OB and FSD through an outage; stopping the daemon makes NUT's clients see the data gone
# within seconds, and starting it again brings it back.
. /usr/local/lib/koraxvm/lib.sh
begin nut
EXAMPLES=/usr/share/doc/koraxmonitor/examples/nut
STATUS_FILE=/run/koraxmonitor/nut.dev

# ups_is STATUS: what NUT's clients are told is STATUS.
# The last answer is kept, for the host to show when the case fails.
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

# NUT as a Pi user sets it up: the package's examples into /etc/nut, then systemd starts it.
for f in ups.conf upsd.conf upsd.users nut.conf; do
    must check "the example $f is there" sh -c '[ -f "$1" ] || [ -f "$1.gz" ]' _ "$EXAMPLES/$f"
    zcat -f "$EXAMPLES/$f" 2>/dev/null >"/etc/nut/$f" || zcat -f "$EXAMPLES/$f.gz" >"/etc/nut/$f"
    chown root:nut "/etc/nut/$f"
    chmod 0640 "/etc/nut/$f"
done
must settings NutStatusFile=$STATUS_FILE Sleep=1 TurnOffTime=8 ShutDownScript=/usr/local/lib/koraxvm/shutdown-script
systemctl restart "$UNIT"
must await 30 "the daemon writes the status file" grep -qx 'ups.status: OL' "$STATUS_FILE"
# The Pi's own shutdown is the daemon's: upsmon runs on the other hosts (the example upsmon.conf).
systemctl mask nut-monitor.service
t0=$(now)
must check "systemctl enable --now nut.target" systemctl enable --now nut.target
note "# NUT started in $(since "$t0") s"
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
