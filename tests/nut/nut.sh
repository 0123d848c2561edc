#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon's status file for NUT, served by Debian's own NUT. The daemon built against the simulated board
# writes NutStatusFile into a temporary folder; NUT's dummy-ups driver reads it through the example ups.conf
# section; upsd serves it on 127.0.0.1 at a free port; upsc reads it, and a secondary upsmon follows it,
# configured from the example upsmon.conf with a SHUTDOWNCMD that only records the time.
#
# No systemd runs here, so the harness plays it: before each start of the daemon it makes the runtime folder
# as RuntimeDirectory= in the unit would, and it removes the folder when the daemon stops. It keeps the
# driver running as Debian's nut-driver@.service (Restart=always) with the package's drop-in would: the
# drop-in's ExecStartPre before every start of the driver, RestartSec after every end, both read from the
# drop-in itself.
#
# NUT's programs run from /lib/nut, not through the wrappers in /sbin (they refuse to run unless
# /etc/nut/nut.conf allows it), with NUT_CONFPATH and NUT_STATEPATH in the test's folder. upsmon runs in a
# private mount namespace with a folder of the test over /run/nut (a root upsmon always writes its PID file
# there) and a stub over wall. Where /run/nut is missing (a /run emptied since NUT's install, with no
# systemd-tmpfiles to make it again), that namespace gets a /run of its own to hold it. Nothing here starts a
# system service or touches /etc.
#
# Usage: nut.sh DAEMON [CASE...]    every case by default; NUT_KEEP=1 keeps the folder
# Exit status: 0 passed, 1 failed, 77 cannot run here (not root, or NUT is not installed).
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
daemon=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
examples=$root/packaging/nut
dropin=$examples/nut-driver-koraxmonitor.conf
unit=$root/packaging/koraxmonitor.service.in
nut=/lib/nut

skip() { echo "nut: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (the driver and upsd change to user nut, upsmon needs a mount namespace)"
for tool in "$nut/dummy-ups" "$nut/upsd" "$nut/upsmon" upsc unshare mount setsid ps timeout inotifywait; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/ci/45-nut.sh installs nut-server and nut-client)"
done
id nut >/dev/null 2>&1 || skip "there is no user nut"
# The whole test in a private mount namespace of its own, so that the full file system of one case (a small
# tmpfs) is seen by the daemon and the driver alike, and by nothing outside the test.
if [ -z "${KORAX_NUT_NAMESPACE:-}" ]; then
    exec unshare --mount --propagation private env KORAX_NUT_NAMESPACE=1 bash "$0" "$daemon" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korax-nut.XXXXXX")
# The driver reads the status file as user nut, through every folder above it.
chmod 0755 "$work"
runtime=$work/run/koraxmonitor
statusfile=$runtime/nut.dev
mkdir -p "$work/etc" "$work/state" "$work/bin" "$work/records" "$work/run/nut" "$work/cases"
chown nut:nut "$work/state" "$work/records"
chmod 0770 "$work/state"

# ---- processes: every one we start leads a session of its own, and is ended with it by its PID ----
declare -A running=()
members() { ps -s "$1" -o stat= 2>/dev/null | grep -vc '^Z' || true; }
# stop PID: SIGTERM to its session's process group, SIGKILL to what is left after 3 s.
stop() {
    local pid=$1
    [ -n "${running[$pid]:-}" ] || return 0
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 60); do [ "$(members "$pid")" -eq 0 ] && break; sleep 0.05; done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "running[$pid]"
}
observer=
cleanup() {
    local pid
    if [ -n "$observer" ]; then kill $observer 2>/dev/null || true; wait $observer 2>/dev/null || true; fi
    for pid in "${!running[@]}"; do stop "$pid"; done
    if [ -n "${NUT_KEEP:-}" ]; then echo "nut: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# spawn LOGFILE COMMAND...: starts COMMAND in a session of its own; its PID in $spawned.
spawn() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 </dev/null &
    spawned=$!
    running[$spawned]=1
}
# settle SECONDS CONDITION...: polls the condition every 50 ms; false when it did not hold in time.
settle() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}

failures=0
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "  ok: $*"; }
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# ---- stubs: nothing started here can stop the host ----
# (upsmon's child, user nut, runs wall: the record is in a folder that nut may write.)
for name in init shutdown poweroff halt reboot systemctl wall; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/records/stubs"\n' "$name" "$work" >"$work/bin/$name"
done
# The secondary's SHUTDOWNCMD and NOTIFYCMD, and the daemon's ShutDownScript: they record the time (and
# the status file's time and status when the daemon ran its script).
cat >"$work/bin/secondary-shutdown" <<EOF
#!/bin/sh
date +%s.%N >> "$work/records/secondary-shutdown"
EOF
cat >"$work/bin/secondary-notify" <<EOF
#!/bin/sh
echo "\$(date +%s.%N) \$NOTIFYTYPE \$*" >> "$work/records/notify"
EOF
cat >"$work/bin/korax-shutdown" <<EOF
#!/bin/sh
echo "\$(date +%s.%N) \$(stat -c %.9Y "$statusfile" || echo -) \$(sed -n 's/^ups.status: //p' "$statusfile")" \
    >> "$work/records/korax-shutdown"
EOF
chmod 0755 "$work"/bin/*
[ "$(PATH="$work/bin:$PATH" command -v init)" = "$work/bin/init" ] || { echo "nut: the stub init is not first on PATH"; exit 1; }

# ---- NUT's configuration: the shipped examples, changed only where a test must differ ----
port_in_use() {
    local hex
    hex=$(printf ':%04X' "$1")
    awk -v h="$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 4) == h { hit = 1 } END { exit !hit }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
password=$(sed -n 's/^[[:space:]]*password = //p' "$examples/upsd.users")
user=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$examples/upsd.users")
grep -q "^MONITOR koraxmonitor@[^ ]* 1 $user $password secondary$" "$examples/upsmon.conf" ||
    { echo "nut: the example upsmon.conf does not log in as the secondary of the example upsd.users"; exit 1; }
grep -q '^[[:space:]]*port = /run/koraxmonitor/nut.dev$' "$examples/ups.conf" ||
    { echo "nut: the example ups.conf does not read /run/koraxmonitor/nut.dev"; exit 1; }
sed "s|/run/koraxmonitor/nut.dev|$statusfile|" "$examples/ups.conf" >"$work/etc/ups.conf"
cp "$examples/upsd.users" "$work/etc/upsd.users"
chgrp nut "$work/etc/ups.conf" "$work/etc/upsd.users"
chmod 0640 "$work/etc/ups.conf" "$work/etc/upsd.users"
export NUT_CONFPATH=$work/etc NUT_STATEPATH=$work/state
ups=
upsd_pid=
start_upsd() {
    local port
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" && continue
        grep -v '^LISTEN' "$examples/upsd.conf" >"$work/etc/upsd.conf"
        echo "LISTEN 127.0.0.1 $port" >>"$work/etc/upsd.conf"
        chgrp nut "$work/etc/upsd.conf" && chmod 0640 "$work/etc/upsd.conf"
        spawn "$work/upsd.log" "$nut/upsd" -F
        upsd_pid=$spawned
        if settle 5 grep -q "listening on 127.0.0.1 port $port" "$work/upsd.log" && settle 2 port_in_use "$port"; then
            ups=koraxmonitor@127.0.0.1:$port
            return 0
        fi
        stop "$upsd_pid"
    done
    echo "nut: upsd did not start:"
    cat "$work/upsd.log"
    return 1
}

# What upsc says of ups.status: the status, or NUT's error ("Driver not connected").
ups_status() {
    local out
    local err=$work/upsc.err.$BASHPID
    if out=$(upsc "$ups" ups.status 2>"$err"); then
        echo "$out"
    else
        # "Error: Driver not connected", or upsc's own last word
        grep -av '^Init SSL' "$err" | sed 's/^Error: //' | tail -n1
    fi
}
served() { [ "$(ups_status)" = "$1" ]; }

# ---- the driver, kept running as systemd keeps nut-driver@koraxmonitor.service with the drop-in ----
start_driver_unit() {
    local pre restart
    pre=$(sed -n 's/^ExecStartPre=//p' "$dropin")
    restart=$(sed -n 's/^RestartSec=\([0-9][0-9]*\)s\{0,1\}$/\1/p' "$dropin")
    if [ -z "$pre" ] || [ -z "$restart" ] || [[ $pre == *[\$%]* ]]; then
        echo "nut: the drop-in has no ExecStartPre= and RestartSec= that this harness can replay"
        return 1
    fi
    cat >"$work/driver-unit.sh" <<EOF
#!/bin/bash
# nut-driver@koraxmonitor.service: Debian's unit (Restart=always, no start limit) with the drop-in.
while :; do
    echo "\$EPOCHREALTIME start" >>"$work/driver-unit.log"
    if ${pre//\/run\/koraxmonitor\//$runtime/}; then
        # What "upsdrvctl start koraxmonitor" runs, kept in the foreground.
        $nut/dummy-ups -a koraxmonitor -F
        echo "\$EPOCHREALTIME driver ended (\$?)" >>"$work/driver-unit.log"
    else
        echo "\$EPOCHREALTIME ExecStartPre failed (\$?)" >>"$work/driver-unit.log"
    fi
    sleep $restart
done
EOF
    spawn "$work/driver.log" bash "$work/driver-unit.sh"
}

# ---- the secondary upsmon ----
upsmon_pid=
# start_upsmon [DIRECTIVE...]: the example upsmon.conf pointed at the test's upsd, with the recording
# SHUTDOWNCMD, polling every second, notifying through the recording NOTIFYCMD only; each DIRECTIVE
# ("HOSTSYNC 3") in place of the example's.
start_upsmon() {
    local conf=$work/etc/upsmon.conf type
    sed -e "s|^MONITOR koraxmonitor@[^ ]* |MONITOR $ups |" \
        -e "s|^SHUTDOWNCMD .*|SHUTDOWNCMD \"$work/bin/secondary-shutdown\"|" \
        -e 's/^POLLFREQ .*/POLLFREQ 1/' -e 's/^POLLFREQALERT .*/POLLFREQALERT 1/' \
        "$examples/upsmon.conf" >"$conf"
    {
        echo "NOTIFYCMD \"$work/bin/secondary-notify\""
        for type in ONLINE ONBATT LOWBATT FSD COMMOK COMMBAD SHUTDOWN REPLBATT NOCOMM NOPARENT; do
            echo "NOTIFYFLAG $type EXEC"
        done
    } >>"$conf"
    local directive
    for directive in "$@"; do
        sed -i "/^${directive%% *} /d" "$conf"
        echo "$directive" >>"$conf"
    done
    chmod 0600 "$conf"
    # Refuse anything but the stub as the shutdown command.
    if [ "$(grep -c '^SHUTDOWNCMD' "$conf")" -ne 1 ] || ! grep -qx "SHUTDOWNCMD \"$work/bin/secondary-shutdown\"" "$conf"; then
        echo "nut: upsmon.conf would run another shutdown command"
        return 1
    fi
    local wall logins
    wall=$(readlink -f /bin/wall 2>/dev/null || true)
    # A stopped upsmon leaves its PID file behind, and the PID may still be a zombie for a moment.
    rm -f "$work/run/nut/upsmon.pid"
    logins=$(grep -c 'logged into UPS' "$work/upsd.log" || true)
    spawn "$work/upsmon.log" unshare --mount --propagation private /bin/sh -c '
        if [ ! -d /run/nut ]; then mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/nut || exit 1; fi
        mount --bind "$1" /run/nut || exit 1
        if [ -n "$2" ] && [ -e "$2" ]; then mount --bind "$3" "$2" || exit 1; fi
        PATH="$4:$PATH" exec "$5" -F' _ "$work/run/nut" "$wall" "$work/bin/wall" "$work/bin" "$nut/upsmon"
    upsmon_pid=$spawned
    settle 10 bash -c '[ "$(grep -c "logged into UPS" "$1")" -gt "$2" ]' _ "$work/upsd.log" "$logins" ||
        { echo "nut: upsmon did not log in:"; cat "$work/upsmon.log"; return 1; }
}
stop_upsmon() { [ -z "$upsmon_pid" ] || stop "$upsmon_pid"; upsmon_pid=; }

# ---- the daemon, started and stopped as systemd would ----
daemon_pid=
case_dir=
runtime_mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
[ "$(sed -n 's/^RuntimeDirectory=//p' "$unit")" = koraxmonitor ] && [ -n "$runtime_mode" ] ||
    { echo "nut: the unit has no RuntimeDirectory=koraxmonitor with a RuntimeDirectoryMode="; exit 1; }
# start_daemon BOARD-SCRIPT [SETTING...]: Sleep=1, the log in the case's folder, NutStatusFile in the
# runtime folder, then the SETTINGs. With watch=1, the order of the writes to the status file and the log
# is recorded first (inotify), from before the daemon's first pass.
watcher=
start_daemon() {
    local script=$1
    shift
    mkdir -p "$case_dir"
    printf '%s\n' "Logfile=$case_dir/korax.log" "Sleep=1" "NutStatusFile=$statusfile" "$@" >"$case_dir/config.korax"
    echo "$script" >"$case_dir/simboard.script"
    rm -f "$case_dir/simboard.log"
    mkdir -m "$runtime_mode" "$runtime"
    if [ "${watch:-}" = 1 ]; then
        spawn "$case_dir.writes.err" inotifywait -m -e moved_to -e modify --include '(korax\.log|nut\.dev)$' \
            --format '%e %w%f' -o "$case_dir.writes" "$runtime" "$case_dir"
        watcher=$spawned
        settle 5 grep -q 'Watches established' "$case_dir.writes.err" || fail "inotifywait did not start"
    fi
    # Both the daemon and the driver poll once a second, so the delay from a change to upsc depends on
    # where one's second falls in the other's, and stays about the same for a whole run: start at a random
    # point of the second, as the daemon would on a host.
    sleep "0.$((RANDOM % 10))"
    spawn "$case_dir/daemon.err" env -C "$case_dir" PATH="$work/bin:$PATH" "$daemon"
    daemon_pid=$spawned
}
stop_daemon() {
    stop "$daemon_pid"
    daemon_pid=
    [ -z "$watcher" ] || stop "$watcher"
    watcher=
    rm -rf "$runtime"
}
# The number of reads that a board script answers before it holds its last status.
answers() { awk '{ for (i = 1; i <= NF; i++) { n = split($i, p, "*"); total += n > 1 ? p[2] : 1 } } END { print total }' <<<"$1"; }

# ---- the observers: the file's writes and upsc's answers, each with its time, whenever one changes ----
# Lines: "TIME file STATUS" (TIME: the file's modification time), "TIME file absent", "TIME upsc STATUS".
# Two loops, so that a slow upsc on a loaded machine never makes the file's watcher miss a write.
observe_file() {
    local last_m= m
    while :; do
        m=$(stat -c %.9Y "$statusfile" 2>/dev/null) || m=absent
        if [ "$m" != "$last_m" ]; then
            if [ "$m" = absent ]; then echo "$EPOCHREALTIME file absent"; else echo "$m file $(sed -n 's/^ups.status: //p' "$statusfile")"; fi
            last_m=$m
        fi
        sleep 0.02
    done
}
observe_upsc() {
    local last_s= s
    while :; do
        s=$(ups_status)
        if [ "$s" != "$last_s" ]; then echo "$EPOCHREALTIME upsc $s"; last_s=$s; fi
        sleep 0.02
    done
}
start_observer() {
    observe_file >>"$case_dir/observed" 2>/dev/null &
    observer=$!
    observe_upsc >>"$case_dir/observed" 2>/dev/null &
    observer="$observer $!"
}
stop_observer() { [ -z "$observer" ] || { kill $observer 2>/dev/null || true; wait $observer 2>/dev/null || true; }; observer=; }
# The statuses that the file said, in order, and those that upsc served, in order (one a line).
# Both by time: a line on the file carries the file's own time, earlier than when it was seen.
observed() { sort -s -n -k1,1 "$case_dir/observed"; }
written() { observed | awk '$2 == "file" && $3 != "absent" { $1 = $2 = ""; print substr($0, 3) }'; }
seen() { observed | awk '$2 == "upsc" { $1 = $2 = ""; print substr($0, 3) }'; }
# What upsc served as a status (no "WAIT" of a driver starting, no error).
statuses() { seen | grep -E '^(FSD )?O[LB]( LB)?$' || true; }
# "DELAY STATUS" for each change of the file while upsd served the driver: from the file's time to upsc's
# first answer with the new status. (A first write, and one after the file was gone, wait for the driver's
# start instead: the daemon-restart case measures that.)
delays() {
    awk '$2 == "file" && $3 != "absent" && serving { w[++n] = $1; ws[n] = substr($0, index($0, "file ") + 5) }
         $2 == "upsc" { s = substr($0, index($0, "upsc ") + 5); serving = s ~ /^(FSD )?O[LB]( LB)?$/
                        for (i = 1; i <= n; i++) if (!done[i] && ws[i] == s && $1 >= w[i]) { printf "%.3f %s\n", $1 - w[i], s; done[i] = 1 } }' \
        <(observed)
}
# same GOT EXPECTED: equal, or both shown.
same() {
    [ "$1" = "$2" ] && return 0
    echo "    expected: $(paste -sd '|' <<<"$2")"
    echo "    got:      $(paste -sd '|' <<<"$1")"
    return 1
}
records() { cat "$work/records/$1" 2>/dev/null || true; }
notified() { records notify | awk -v t="$1" '$2 == t' | wc -l; }

# ---- the cases ----
# Each board script starts with mains for 8 passes: time for the driver to start again after the last case
# and for the secondary to log in before the first change.
lead=0x03*8

# begin CASE BOARD-SCRIPT [SETTING...]: a fresh folder for the case, the daemon and the observer; then waits
# until upsc serves OL (the emulated unit has started the driver again).
begin() {
    echo "--- $1"
    case_dir=$work/cases/$1
    shift
    rm -f "$work"/records/*
    start_daemon "$@"
    start_observer
    settle 20 served OL || { fail "upsc never served OL"; finish; return 1; }
}
# Ends the case; the next starts once the driver has let go of this one's status.
finish() {
    stop_upsmon
    stop_observer
    [ -z "$daemon_pid" ] || stop_daemon
    settle 10 served "Driver not connected" || fail "upsc still served a status 10 s after the daemon stopped"
}
with_secondary() { start_upsmon "$@" || { fail "the secondary upsmon did not start"; finish; return 1; }; }
# wait_reads SECONDS BOARD-SCRIPT: until the daemon has read every answer of the script.
wait_reads() {
    settle "$1" bash -c '[ "$(grep -c "^read -> " "$0" 2>/dev/null)" -ge "$1" ]' "$case_dir/simboard.log" "$(answers "$2")" ||
        fail "the daemon did not read the whole board script in $1 s"
}
# within LOW HIGH VALUE: LOW <= VALUE <= HIGH, as numbers ("" is never within).
within() { awk -v l="$1" -v h="$2" -v v="$3" 'BEGIN { exit !(v != "" && v + 0 >= l && v + 0 <= h) }'; }
# The time of the first line of the observer that matches the awk pattern.
first_time() { observed | awk "!found && ($1) { print \$1; found = 1 }"; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "") printf "%.2f", b - a }'; }
secondary_report() { records notify | awk '{ $1 = ""; print substr($0, 2) }' | paste -sd ';'; }

# Mains, an outage, mains back, again and again, in three runs of the daemon (each meets the driver's second
# at another point, see start_daemon): upsc follows each change, the secondary notifies on battery and back,
# and never shuts down. Two passes each, so that each status is served before the next.
case_mains_outage_back() {
    local runs=3 cycles=4 run script expect=
    script="$lead $(for _ in $(seq $cycles); do printf '0x02*2 0x03*2 '; done)"
    begin mains-outage-back "$script" TurnOffTime=3600 || return 0
    with_secondary || return 0
    for run in $(seq $runs); do
        if [ "$run" -gt 1 ]; then
            stop_daemon
            settle 10 served "Driver not connected" || fail "upsc still served a status after the daemon stopped"
            start_daemon "$script" TurnOffTime=3600
            settle 20 served OL || fail "upsc did not serve OL in run $run"
        fi
        wait_reads 60 "$script"
        sleep 2
        expect+=$(echo OL; for _ in $(seq $cycles); do echo OB; echo OL; done)$'\n'
    done
    expect=${expect%$'\n'}
    check "the file said OL, then OB and OL $cycles times, in each of $runs runs" same "$(written)" "$expect"
    check "upsc served each change, in order" same "$(statuses)" "$expect"
    check "the secondary notified ONBATT $((runs * cycles)) times ($(notified ONBATT))" [ "$(notified ONBATT)" -eq $((runs * cycles)) ]
    check "the secondary notified ONLINE $((runs * cycles)) times ($(notified ONLINE))" [ "$(notified ONLINE)" -eq $((runs * cycles)) ]
    check "the secondary never ran its shutdown command" [ -z "$(records secondary-shutdown)" ]
    finish
}

# An outage to its end: the file says FSD before the daemon writes its dated entry, and the secondary runs
# its shutdown command once, within its POLLFREQ (1 s) plus 2 s of that write.
case_outage_to_end() {
    watch=1 begin outage-to-end "$lead 0x02" TurnOffTime=3 "ShutDownScript=$work/bin/korax-shutdown" || return 0
    with_secondary || return 0
    settle 30 [ -s "$work/records/secondary-shutdown" ] || fail "the secondary did not run its shutdown command"
    # A second run of the command would come within this.
    sleep 3
    local fsd_time fsd_status lag runs
    read -r _ fsd_time fsd_status <<<"$(records korax-shutdown | sed -n 1p)"
    check "the file said FSD OB when the daemon ran its shutdown script (${fsd_status:-no script run})" [ "$fsd_status" = "FSD OB" ]
    # In the order the kernel saw them: the rename that made the file say FSD OB (the j-th) came after the
    # log's line before the dated entry and before the dated entry (the k-th line) itself.
    local j k order
    j=$(written | grep -n -x 'FSD OB' | sed -n 1p | cut -d: -f1)
    k=$(grep -n 'KORAX shutdown has started' "$case_dir/korax.log" | sed -n 1p | cut -d: -f1)
    order=$(awk -v f="$statusfile" -v l="$case_dir/korax.log" -v j="${j:-0}" -v k="${k:-0}" '
        $1 == "MOVED_TO" && $2 == f && ++r == j { at_r = NR }
        $1 == "MODIFY" && $2 == l { ++w; if (w == k - 1) before = NR; if (w == k) at_l = NR }
        END { print (at_r && at_l && at_r < at_l && at_r > before) ? "yes" : "no" }' "$case_dir.writes" 2>/dev/null)
    check "the file said FSD OB before the dated entry was written, in the same pass" [ "$order" = yes ]
    check "the log has the dated entry" grep -q 'KORAX shutdown has started' "$case_dir/korax.log"
    check "upsc served FSD OB" [ -n "$(first_time '$2 == "upsc" && $3 == "FSD" && $4 == "OB"')" ]
    runs=$(records secondary-shutdown | wc -l)
    lag=$(since "$fsd_time" "$(records secondary-shutdown | sed -n 1p)")
    check "the secondary ran its shutdown command once ($runs)" [ "$runs" -eq 1 ]
    check "within POLLFREQ + 2 s of the FSD write (${lag:-never} s)" within 0 3 "$lag"
    check "the secondary notified FSD" [ "$(notified FSD)" -ge 1 ]
    finish
}

# Battery low: OL LB is served and shuts nobody down; OB LB is critical to NUT, and a secondary that sees it
# waits HOSTSYNC (here 3 s) for a primary's FSD, then shuts down, while this host still counts down.
case_battery_low() {
    local script="$lead 0x07*3 0x03*2 0x02*2 0x06" expect ob_lb lag
    begin battery-low "$script" TurnOffTime=3600 || return 0
    with_secondary "HOSTSYNC 3" || return 0
    wait_reads 30 "$script"
    settle 15 [ -s "$work/records/secondary-shutdown" ] || true
    expect=$(printf '%s\n' OL "OL LB" OL OB "OB LB")
    check "the file said OL, OL LB, OL, OB, OB LB" same "$(written)" "$expect"
    check "upsc served each of them" same "$(statuses)" "$expect"
    ob_lb=$(first_time '$2 == "upsc" && $3 == "OB" && $4 == "LB"')
    lag=$(since "$ob_lb" "$(records secondary-shutdown | sed -n 1p)")
    check "the secondary shut down, HOSTSYNC after OB LB was served (${lag:-never} s)" within 2 6 "$lag"
    check "once ($(records secondary-shutdown | wc -l))" [ "$(records secondary-shutdown | wc -l)" -eq 1 ]
    check "the secondary notified LOWBATT" [ "$(notified LOWBATT)" -ge 1 ]
    check "this host did not shut down" bash -c '! grep -qs "KORAX shutdown has started" "$1"' _ "$case_dir/korax.log"
    finish
}

# Battery low with LowBatteryTurnOffTime=0 (the shipped value), an hour of TurnOffTime left: this host starts
# its shutdown on the pass that reads OB LB, with FSD in the file first, and the secondary shuts down too.
case_battery_low_halts() {
    watch=1 begin battery-low-halts "$lead 0x02*3 0x06" TurnOffTime=3600 LowBatteryTurnOffTime=0 \
        "ShutDownScript=$work/bin/korax-shutdown" || return 0
    with_secondary || return 0
    settle 30 [ -s "$work/records/korax-shutdown" ] || fail "this host did not run its shutdown script"
    settle 15 [ -s "$work/records/secondary-shutdown" ] || fail "the secondary did not run its shutdown command"
    sleep 2
    local fsd_status reads
    read -r _ _ fsd_status <<<"$(records korax-shutdown | sed -n 1p)"
    check "the file said FSD OB LB when the daemon ran its script (${fsd_status:-no script run})" [ "$fsd_status" = "FSD OB LB" ]
    reads=$(awk '!found && /^read -> 0x06/ { print NR; found = 1 }' "$case_dir/simboard.log")
    check "the shutdown came on the pass that read 0x06" \
        bash -c 'awk -v r="$2" "NR > r && /^read/ { exit 1 } NR > r && /^write 0x10/ { found = 1; exit } END { exit !found }" "$1"' \
        _ "$case_dir/simboard.log" "${reads:-0}"
    check "the file said OL, OB, then FSD OB LB" same "$(written | sed -n 1,3p)" "$(printf '%s\n' OL OB 'FSD OB LB')"
    check "the log has the dated entry" grep -q 'KORAX shutdown has started' "$case_dir/korax.log"
    check "the script ran once ($(records korax-shutdown | wc -l))" [ "$(records korax-shutdown | wc -l)" -eq 1 ]
    check "the secondary ran its shutdown command once" [ "$(records secondary-shutdown | wc -l)" -eq 1 ]
    finish
}

# Flickering mains with MainsSteadyTime=5 (TurnOffTime=6, a pass a second): three passes on battery, one on
# mains, again and again. Each pass of mains holds the time, so the seventh pass on battery halts this host
# (FSD OB served first, the secondary follows), although mains came back twice in between; without the key
# each pass of mains would refill the 6 s and the host would never halt.
case_flicker_halts() {
    local script="$lead 0x02*3 0x03 0x02*3 0x03 0x02*3 0x03 0x02"
    begin flicker-halts "$script" TurnOffTime=6 MainsSteadyTime=5 "ShutDownScript=$work/bin/korax-shutdown" || return 0
    with_secondary || return 0
    settle 40 [ -s "$work/records/korax-shutdown" ] || fail "this host did not run its shutdown script"
    settle 15 [ -s "$work/records/secondary-shutdown" ] || fail "the secondary did not run its shutdown command"
    local fsd_status battery
    read -r _ _ fsd_status <<<"$(records korax-shutdown | sed -n 1p)"
    check "the file said FSD OB when the daemon ran its script (${fsd_status:-no script run})" [ "$fsd_status" = "FSD OB" ]
    # The reads up to the first shutdown byte: the lead, then 0x02*3, 0x03, 0x02*3, 0x03 and one more 0x02.
    battery=$(awk '/^write 0x10/ { exit } /^read -> 0x02/ { n++ } END { print n + 0 }' "$case_dir/simboard.log")
    check "the shutdown came on the seventh pass on battery ($battery)" [ "$battery" -eq 7 ]
    # The pass that halts also brings the change from OL: one write says both.
    check "the file said OL, OB, OL, OB, OL, then FSD OB" same "$(written | sed -n 1,6p)" \
        "$(printf '%s\n' OL OB OL OB OL 'FSD OB')"
    check "the log has the dated entry once" [ "$(grep -c 'KORAX shutdown has started' "$case_dir/korax.log")" -eq 1 ]
    check "the secondary ran its shutdown command once" [ "$(records secondary-shutdown | wc -l)" -eq 1 ]
    finish
}

# A board that stops answering in an outage: from the first failed read until it answers again the file is
# gone, so upsc says "Driver not connected" instead of serving the last status as live. The secondary, which
# last saw the UPS on battery, reports it lost (COMMBAD), after its DEADTIME (here 4 s) takes it as on
# battery and low, and shuts down (within HOSTSYNC, here 3 s), well before the board answers again.
case_board_stops_answering() {
    local script="$lead 0x02*2 fail*12 0x03" gone lost lag
    begin board-stops-answering "$script" TurnOffTime=3600 || return 0
    with_secondary "DEADTIME 4" "HOSTSYNC 3" || return 0
    wait_reads 40 "$script"
    settle 15 served OL || fail "upsc did not serve OL again"
    sleep 2
    # A status is timed by the file's mtime, when it was written, not when it was renamed into place: an
    # observer that starts meanwhile sees it absent "after" the first OL. No absence before OB is the board's.
    check "the file said OL, OB, was removed while the board failed, then said OL" \
        same "$(observed | awk '$2 == "file" { print $3 }' | uniq | awk '/^OB$/ { ob = 1 } ob || $0 != "absent"' | uniq)" \
        "$(printf '%s\n' OL OB absent OL)"
    check "upsc served OL, OB, \"Driver not connected\", OL" \
        same "$(seen | grep -v '^WAIT$' | grep . | uniq | awk '/^OL$/ { s = 1 } s')" \
        "$(printf '%s\n' OL OB "Driver not connected" OL)"
    gone=$(observed | awk '$2 == "file" && $3 == "OB" { ob = 1 } !found && ob && $2 == "file" && $3 == "absent" { print $1; found = 1 }')
    lost=$(since "$gone" "$(observed | awk -v t="$gone" '!found && $2 == "upsc" && $1 > t && /Driver not connected/ { print $1; found = 1 }')")
    check "upsc said \"Driver not connected\" within a few seconds of the removal (${lost:-never} s)" within 0 4 "$lost"
    check "the daemon said once that the file went with the board's answers" \
        [ "$(grep -c 'while the UPS board does not answer' "$case_dir/daemon.err")" -eq 1 ]
    echo "  the secondary reported: $(secondary_report)"
    check "the secondary reported the UPS lost (COMMBAD)" [ "$(notified COMMBAD)" -ge 1 ]
    lag=$(since "$gone" "$(records secondary-shutdown | sed -n 1p)")
    check "the secondary shut down, DEADTIME after the UPS was lost on battery (${lag:-never} s)" within 3 10 "$lag"
    check "once ($(records secondary-shutdown | wc -l))" [ "$(records secondary-shutdown | wc -l)" -eq 1 ]
    check "this host did not shut down" bash -c '! grep -qs "KORAX shutdown has started" "$1"' _ "$case_dir/korax.log"
    finish
}

# Unknown status, before the first good read and while the board reports neither power: NUT is told no
# guess. The file is gone, upsc answers "Driver not connected", the secondary reports the UPS lost.
case_unknown_status() {
    local script="fail*3 $lead 0x00*4 0x04*4 0x03" gone lost
    begin unknown-status "$script" TurnOffTime=3600 || return 0
    check "no file before the first good read, and upsc said \"Driver not connected\"" \
        same "$(observed | awk 'stop || ($2 == "file" && $3 != "absent") { stop = 1; next } { print $2, $3, $4, $5 }' | sort -u | sed 's/ *$//')" \
        "$(printf '%s\n' "file absent" "upsc Driver not connected")"
    with_secondary || return 0
    wait_reads 40 "$script"
    settle 15 served OL || fail "upsc did not serve OL again"
    sleep 1
    check "the file said OL, was removed, then said OL again" \
        same "$(observed | awk '$2 == "file" { print $3 }' | uniq)" "$(printf '%s\n' absent OL absent OL)"
    check "upsc said \"Driver not connected\" in between" \
        same "$(seen | grep -v '^WAIT$' | grep . | uniq)" "$(printf '%s\n' "Driver not connected" OL "Driver not connected" OL)"
    gone=$(observed | awk '$2 == "file" && $3 == "OL" { ol = 1 } !found && ol && $2 == "file" && $3 == "absent" { print $1; found = 1 }')
    lost=$(since "$gone" "$(observed | awk -v t="$gone" '!found && $2 == "upsc" && $1 > t && /Driver not connected/ { print $1; found = 1 }')")
    check "within a few seconds of the removal (${lost:-never} s)" within 0 4 "$lost"
    echo "  the secondary reported: $(secondary_report)"
    check "the secondary reported the UPS lost (COMMBAD), then back (COMMOK)" [ "$(notified COMMBAD)" -ge 1 -a "$(notified COMMOK)" -ge 1 ]
    check "the secondary never ran its shutdown command" [ -z "$(records secondary-shutdown)" ]
    finish
}

# The daemon stopped in an outage (systemd removes its runtime folder), then started again: within a few
# seconds upsc says "Driver not connected"; after the new start the status is served again, with no step by
# hand. Then a restart as "systemctl restart" does it. Both gaps stay inside the secondary's DEADTIME (15 s),
# so that, although it last saw the UPS on battery, it never shuts down.
case_daemon_restart() {
    local t0 lost back gap
    begin daemon-restart "0x03*4 0x02" TurnOffTime=3600 || return 0
    with_secondary || return 0
    settle 10 served OB || fail "upsc never served OB"
    t0=$EPOCHREALTIME
    stop_daemon
    settle 10 served "Driver not connected" && lost=$(since "$t0" "$EPOCHREALTIME")
    check "upsc says \"Driver not connected\" within 5 s of the stop (${lost:-never} s)" within 0 5 "$lost"
    sleep 1
    t0=$EPOCHREALTIME
    start_daemon "0x02" TurnOffTime=3600
    settle 20 served OB && back=$(since "$t0" "$EPOCHREALTIME")
    check "upsc serves OB again within 10 s of the new start (${back:-never} s)" within 0 10 "$back"
    sleep 2
    t0=$EPOCHREALTIME
    stop_daemon
    start_daemon "0x02" TurnOffTime=3600
    settle 3 served "Driver not connected" || true
    settle 20 served OB && gap=$(since "$t0" "$EPOCHREALTIME")
    check "after a restart, upsc serves OB again within 10 s of the stop (${gap:-never} s)" within 0 10 "$gap"
    sleep 1
    echo "  the secondary reported: $(secondary_report)"
    check "the secondary never ran its shutdown command" [ -z "$(records secondary-shutdown)" ]
    finish
}

# A full file system (a small tmpfs over the runtime folder's parent): the daemon cannot write OB, so it
# removes the file, and upsc says "Driver not connected" instead of the stale OL it served before; once there
# is room again, OB is served.
case_full_file_system() {
    local page=4096 served_ob
    mount -t tmpfs -o size=$((16 * page)),mode=0755 korax-full "$work/run"
    mkdir "$work/run/nut"
    # One page left: the first status fits, the next one (a new temporary file beside it) does not.
    head -c $((15 * page)) /dev/zero >"$work/run/filler" 2>/dev/null || true
    begin full-file-system "$lead 0x02" TurnOffTime=3600 || { umount "$work/run"; return 0; }
    settle 20 bash -c 'grep -q "^read -> 0x02" "$1"' _ "$case_dir/simboard.log" || fail "the board never went on battery"
    settle 10 served "Driver not connected" || fail "upsc still served $(ups_status) with the file system full"
    check "upsc never served OB while the file system was full" bash -c '! grep -q " upsc OB$" "$1"' _ "$case_dir/observed"
    check "the daemon said why, and that it removed the file" \
        grep -q "cannot write NUT status file $statusfile: No space left on device" "$case_dir/daemon.err"
    check "(the removal)" grep -q "removed NUT status file $statusfile instead" "$case_dir/daemon.err"
    rm -f "$work/run/filler"
    settle 20 served OB && served_ob=yes
    check "OB is served once there is room again" [ "${served_ob:-}" = yes ]
    finish
    umount "$work/run" || umount -l "$work/run"
}

# A folder named like the temporary file that the daemon once used (nut.dev.new) made every write fail with
# "Is a directory" while upsc served the old status: the temporary name is now one nobody can foresee.
case_planted_temporary_name() {
    local served_ob
    begin planted-temporary-name "$lead 0x02" TurnOffTime=3600 || return 0
    mkdir "$runtime/nut.dev.new"
    settle 20 served OB && served_ob=yes
    check "OB is served with a folder planted at nut.dev.new" [ "${served_ob:-}" = yes ]
    # The cases' settings hold no safety keys: the daemon names each at start, and that is no failure.
    check "the daemon reported no failure" bash -c '! grep -v ", the packaged value\$" "$1" | grep -q .' _ "$case_dir/daemon.err"
    finish
}

all_cases=(mains_outage_back outage_to_end battery_low battery_low_halts flicker_halts board_stops_answering
    unknown_status daemon_restart full_file_system planted_temporary_name)
if [ $# -gt 0 ]; then cases=("${@//-/_}"); else cases=("${all_cases[@]}"); fi
for c in "${cases[@]}"; do declare -F "case_$c" >/dev/null || { echo "nut: no case $c (${all_cases[*]//_/-})"; exit 2; }; done

start=$SECONDS
start_upsd
echo "nut: upsd on ${ups#*@}, $("$nut/upsd" -V 2>&1 | grep -o 'upsd .*' | sed -n 1p)"
start_driver_unit
for c in "${cases[@]}"; do "case_$c"; done

# The delay from the board's change (the daemon writes the file in the pass that reads it) to upsc.
summary() {  # summary NAME DELAYS: least, median and most of the sorted DELAYS ("SECONDS STATUS" lines)
    local n
    n=$(grep -c . <<<"$2" || true)
    [ "$n" -gt 0 ] || return 0
    echo "nut: $1: $n changes, least $(head -n1 <<<"$2" | cut -d' ' -f1) s, median" \
         "$(sed -n "$(((n + 1) / 2))p" <<<"$2" | cut -d' ' -f1) s, most $(tail -n1 <<<"$2" | cut -d' ' -f1) s"
}
all_delays=
for case_dir in "$work"/cases/*; do
    [ -f "$case_dir/observed" ] || continue
    these=$(delays | sort -n)
    summary "delay from the board's change to upsc in ${case_dir##*/}" "$these"
    all_delays+=$these$'\n'
done
# upsc is asked about every 50 ms (20 ms apart, and its own time): a delay may be over by that much.
summary "delay from the board's change to upsc, all cases" "$(grep . <<<"$all_delays" | sort -n)"
echo "nut: $failures failed, in $((SECONDS - start)) s"
[ "$failures" -eq 0 ]
