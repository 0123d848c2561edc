# SPDX-License-Identifier: MIT
# Shared by the guest's case scripts: where the evidence goes, how a step is checked and reported, and
# the board. Everything a case finds goes to the disk, under $KV/$CASE, which the host reads once the
# guest is off; each line is also shown on the console, to follow a run and to see where a hung one stood.
KV=/var/lib/koraxvm
DEB=$KV/koraxmonitor.deb
SETTINGS_LINK=/usr/share/koraxmonitor/config.korax
LOG=/var/log/koraxmonitor.log
UNIT=koraxmonitor.service
TRACE=/sys/kernel/tracing/trace

# begin NAME: starts the report of case NAME.
begin() {
    CASE=$1
    OUT=$KV/$CASE
    mkdir -p "$OUT"
    REPORT=$OUT/report
    : >"$REPORT"
    say "case $CASE begins"
}

say() {
    read -r up _ </proc/uptime
    echo "koraxvm: [$up] $*" >/dev/console
}
note() {
    echo "$*" >>"$REPORT"
    say "$*"
}
ok() { note "ok - $*"; }
bad() { note "FAIL - $*"; }

# now: seconds since boot, with tenths.
now() {
    read -r up _ </proc/uptime
    echo "${up%?}"
}
# since START: seconds from START (a now) to now, with tenths.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# check WHAT TEST...: one named assertion; the case goes on either way.
check() {
    what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; return 1; fi
}

# await SECONDS WHAT TEST...: waits for the test to hold, trying twice a second; says how long it took.
await() {
    limit=$1 what=$2
    shift 2
    t0=$(now)
    until "$@"; do
        if [ "$(since "$t0" | cut -d. -f1)" -ge "$limit" ]; then
            bad "$what (not within $limit s)"
            return 1
        fi
        sleep 0.5
    done
    ok "$what ($(since "$t0") s)"
}

# finish RESULT: the report's last line, the disk synced, and the guest powered off by systemd.
finish() {
    note "koraxvm-end $1"
    sync
    systemctl --no-block poweroff
    exit 0
}
# must STEP...: a step the rest of the case builds on; when it fails the case ends there.
must() { "$@" || finish "stopped after a failed step"; }

# ---- the board: i2c-stub's chip at 0x18 ----

# stub_bus: the number of the bus that i2c-stub made, found by its name.
stub_bus() {
    for d in /sys/bus/i2c/devices/i2c-*; do
        [ "$(cat "$d/name" 2>/dev/null)" = "SMBus stub driver" ] && { echo "${d##*-}"; return 0; }
    done
    return 1
}
# board BYTE: sets the status register. A word write sets register 0 without moving the chip's pointer,
# so a poll caught between its write and its read still reads register 0.
board() {
    i2cset -y "$(stub_bus)" 0x18 0x00 "$1" w </dev/null && note "# the board's status is $1 from $(now) s"
}

# ---- the daemon under systemd ----

main_pid() { systemctl show -P MainPID "$UNIT"; }
active() { [ "$(systemctl is-active "$UNIT")" = active ]; }
# runs_as_new OLDPID: the unit is active with a main process other than OLDPID.
runs_as_new() { active && [ "$(main_pid)" != 0 ] && [ "$(main_pid)" != "$1" ]; }
# polled_by PID: the kernel's SMBus trace has a status byte read by that process.
polled_by() { grep -q -- "koraxmonitor-$1 .* smbus_reply: " "$TRACE"; }
# journal_has TEXT: this boot's journal of the unit has a line with TEXT.
journal_has() { journalctl -b -q -u "$UNIT" -o cat | grep -qF -- "$1"; }
# journal_count TEXT: how many of this boot's lines of the unit have TEXT.
journal_count() { journalctl -b -q -u "$UNIT" -o cat | grep -cF -- "$1"; }

# ---- the log ----

# log_count: the lines in the daemon's log.
log_count() { if [ -f "$LOG" ]; then wc -l <"$LOG"; else echo 0; fi; }
# log_line N TEXT: line N of the log is a state line or dated entry whose text after the time stamp is
# TEXT ("HH:MM:SS YYYY-MM-DD " is 20 characters).
log_line() { [ "$(sed -n "$1p" "$LOG" 2>/dev/null | cut -c21-)" = "$2" ]; }
# log_after N: the log's lines after line N, time stamps replaced by "<time> ", one per line.
log_after() { tail -n +"$(($1 + 1))" "$LOG" 2>/dev/null | sed -E 's/^[0-9:]{8} [0-9-]{10} /<time> /'; }

# settings KEY=VALUE...: sets each key in the real settings file (the package's path may be a link to
# it, which sed -i would replace by a copy), adding the keys that are missing.
settings() {
    file=$(readlink -f "$SETTINGS_LINK")
    for pair in "$@"; do
        key=${pair%%=*}
        if grep -q "^$key=" "$file"; then
            sed -i "s|^$key=.*|$pair|" "$file"
        else
            echo "$pair" >>"$file"
        fi
    done
    note "# settings now: $(tr '\n' ' ' <"$file")"
}

# halt_on_battery RESTART_ON_MAINS WORDS: the case's last steps: says WORDS (before the outage: "init 0"
# follows the dated entry in the same pass, and systemd may stop the case before it gets another word out),
# puts the board on battery, waits for the dated entry and the halt mark with that RestartOnMains, and then
# for the host to stop the guest; the case fails if it has not within 300 s.
halt_on_battery() {
    note "$2"
    sync
    must board 0x02
    must await 30 "the dated entry: the daemon's shutdown has started" grep -q '  KORAX shutdown has started$' "$LOG"
    check "the halt mark is on /run, with RestartOnMains" grep -qx "RestartOnMains=$1" /run/koraxmonitor.halt
    sleep 300
    bad "no shutdown within 300 s of the dated entry"
    finish "no shutdown"
}
