#!/bin/sh
# SPDX-License-Identifier: MIT
# Case "living", the next boot of the disk that "outage" shut down, as a Pi comes back up: systemd starts
# the daemon after the modules (i2c-dev from the package's own modules-load.d file), with the settings
# edited before. Then a life with it: mains back in time, a SIGKILL, systemctl stop, the board coming
# late (i2c-stub loaded after the daemon has started), logrotate, a reinstall and the purge.
. /usr/local/lib/koraxvm/lib.sh
begin living

# ---- the boot ----
must await 60 "systemd started the daemon at boot" active
daemon=$(main_pid)
loaded=$(systemctl show -P ActiveEnterTimestampMonotonic systemd-modules-load.service)
started=$(systemctl show -P ExecMainStartTimestampMonotonic "$UNIT")
check "the daemon started after systemd-modules-load had finished ($loaded < $started µs)" [ "$loaded" -lt "$started" ]
check "the package's modules-load.d file loaded i2c-dev" sh -c \
    'journalctl -b -q -t systemd-modules-load -o cat | grep -qx "Inserted module '"'i2c_dev'"'"'
must await 30 "the daemon polls the board" polled_by "$daemon"
check "no bus error in the journal" [ "$(journal_count 'the UPS board')" -eq 0 ]
check "the settings edited before the shutdown are in force" grep -qx 'Sleep=1' "$(readlink -f "$SETTINGS_LINK")"
# The board's register is 0 after the boot: neither power, the record the daemon starts with, no line.
lines=$(log_count)
must board 0x03
must await 20 "a state line: mains and battery" log_line $((lines + 1)) "PRI_POW SEC_POW "

# ---- mains back before the turn-off time has run out ----
must board 0x02
must await 20 "a state line: battery without mains" log_line $((lines + 2)) "SEC_POW "
sleep 3
must board 0x03
must await 20 "a state line: mains back" log_line $((lines + 3)) "PRI_POW SEC_POW "
# Past the turn-off time (8 s) with a margin: the countdown was reloaded, so nothing more happens.
sleep 12
check "no shutdown after mains came back: no further log line" [ "$(log_count)" -eq $((lines + 3)) ]

# ---- SIGKILL: systemd restarts it (RestartSec=5) ----
kill -KILL "$daemon"
must await 30 "systemd restarted the daemon after SIGKILL" runs_as_new "$daemon"
check "the journal says how it died" journal_has "Main process exited, code=killed, status=9/KILL"
killed=$daemon
daemon=$(main_pid)
must await 30 "the restarted daemon polls the board" polled_by "$daemon"

# ---- systemctl stop ends it at once ----
t0=$(now)
systemctl stop "$UNIT"
took=$(since "$t0")
check "systemctl stop returned in $took s (under 3)" [ "$(echo "$took" | cut -d. -f1)" -lt 3 ]
check "the unit is inactive after the stop" [ "$(systemctl is-active "$UNIT")" = inactive ]
check "the daemon's process is gone" [ ! -e "/proc/$daemon" ]
check "systemd saw no failure" [ "$(systemctl show -P Result "$UNIT")" = success ]

# ---- the board comes late ----
# The Pi's controller is not there yet when the daemon starts: i2c-stub goes, and comes back later.
must check "i2c-stub unloads" rmmod i2c-stub
must check "the bus is gone" sh -c '! ls /dev/i2c-* >/dev/null 2>&1'
# A script in place of "init 0", so that this outage's end is seen and the guest stays up.
must settings ShutDownScript=/usr/local/lib/koraxvm/shutdown-script
systemctl start "$UNIT"
must await 30 "the daemon runs without a bus" active
daemon=$(main_pid)
must await 30 "the journal says the bus cannot be opened" \
    journal_has "koraxmonitor: cannot open the UPS board at 0x18 on /dev/i2c-1: No such file or directory; keeping the last status"
sleep 3
must check "i2c-stub loads, at 0x18 from modprobe.d" modprobe i2c-stub
lines=$(log_count)
must board 0x03
must await 30 "the journal says the board answers again" journal_has "koraxmonitor: the UPS board at 0x18 on /dev/i2c-0 answers again"
check "one line for the failed open, and one for the board answering, however many passes failed" \
    [ "$(journal_count 'cannot open the UPS board')/$(journal_count 'answers again')" = 1/1 ]
must await 20 "a state line: mains and battery" log_line $((lines + 1)) "PRI_POW SEC_POW "
must board 0x02
must await 20 "a state line: battery without mains" log_line $((lines + 2)) "SEC_POW "
must await 30 "the outage runs out: the shutdown script runs" test -s "$KV/shutdown-script"
check "the dated entry precedes it" log_line $((lines + 3)) " KORAX shutdown has started"
check "0x10 then 0x14 went to the board" sh -c 'grep -- "koraxmonitor-$1 " "$2" | grep "smbus_write:" | grep -o " c=[0-9a-f]* " | tr -d "\n" | grep -q " c=10  c=14 "' _ "$daemon" "$TRACE"
must board 0x03
must await 20 "a state line: mains back" log_line $((lines + 4)) "PRI_POW SEC_POW "

# ---- logrotate with the package's snippet ----
before=$(log_count)
must check "logrotate -f rotates the log" logrotate -f /etc/logrotate.d/koraxmonitor
check "the old lines are in koraxmonitor.log.1" [ "$(wc -l <"$LOG.1" 2>/dev/null)" = "$before" ]
check "a new, empty log" sh -c '[ -f "$1" ] && [ ! -s "$1" ]' _ "$LOG"
must board 0x02
must await 20 "the next state line lands in the new file" log_line 1 "SEC_POW "
check "koraxmonitor.log.1 has no new line" [ "$(wc -l <"$LOG.1")" = "$before" ]
must board 0x03

# ---- a reinstall keeps the edited settings ----
real=$(readlink -f "$SETTINGS_LINK")
cp "$real" "$OUT/settings.before"
must check "dpkg -i of the same package again succeeds" sh -c 'dpkg -i "$1" >"$2" 2>&1' _ "$DEB" "$OUT/dpkg-reinstall.txt"
check "the edited settings are kept" cmp -s "$OUT/settings.before" "$real"
check "no side copy of the settings" sh -c '! ls "$1".dpkg-* >/dev/null 2>&1' _ "$real"
check "the unit is still enabled" [ "$(systemctl is-enabled "$UNIT")" = enabled ]
must await 30 "the postinst restarted the daemon" runs_as_new "$daemon"

# ---- dpkg -P takes everything the package brought ----
dpkg-query -L koraxmonitor >"$OUT/files"
must check "dpkg -P succeeds" sh -c 'dpkg -P koraxmonitor >"$1" 2>&1' _ "$OUT/dpkg-purge.txt"
# Every file and link, and every folder of its own (the shared ones like /usr/bin stay).
left=$(while read -r f; do
    if [ ! -d "$f" ] && { [ -e "$f" ] || [ -L "$f" ]; }; then echo "$f"; fi
    case $f in *korax*) [ ! -d "$f" ] || echo "$f/" ;; esac
done <"$OUT/files")
check "no file of the package is left${left:+: $left}" [ -z "$left" ]
check "the settings are gone" sh -c '[ ! -e "$1" ] && [ ! -L "$2" ]' _ "$real" "$SETTINGS_LINK"
check "the logs are gone" sh -c '! ls /var/log/koraxmonitor.log* >/dev/null 2>&1'
check "the runtime folder is gone" [ ! -e /run/koraxmonitor ]
check "systemd knows no such unit" [ "$(systemctl show -P LoadState "$UNIT")" = not-found ]
check "no enable link or mask is left" sh -c '! ls /etc/systemd/system/*/koraxmonitor.service /etc/systemd/system/koraxmonitor.service >/dev/null 2>&1'
check "no daemon runs" sh -c '! grep -qx koraxmonitor /proc/[0-9]*/comm 2>/dev/null'
check "dpkg has forgotten the package" sh -c '! dpkg-query -W koraxmonitor >/dev/null 2>&1'
finish "done"
