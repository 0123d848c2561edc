#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A soak with faults: the daemon built against the simulated board runs with no pause between passes for a
# fixed time while the status toggles, the board fails now and then (opens and reads), event commands fail,
# the shutdown script fails, the log file is removed, later made unwritable, then writable again.
# It passes when the daemon kept running, its RSS and open descriptors stayed flat, no zombie piled up,
# and every change of status gave its state line (in the log, or on stderr while the log was unwritable).
#
# Usage: soak.sh DAEMON [SECONDS] [SHUTDOWN]
#   SECONDS   run time, 60 by default; with SOAK_PASSES=N in the environment the run ends after N passes
#             already, if that comes first (the faults follow the share of passes or of time done)
#   SHUTDOWN  missing-file: ShutDownScript names a script that is not there (the default);
#             failing: a script that exits 1; unset: no ShutDownScript, so "init 0" (a stub) on every
#             expired pass
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
daemon=$(realpath "$1")
seconds=${2:-60}
passes=${SOAK_PASSES:-0}
shutdown=${3:-missing-file}
# RSS may grow by this much between the start and the end (page-sized noise of the allocator).
rss_slack_kb=${SOAK_RSS_SLACK_KB:-512}

work=$(mktemp -d "${TMPDIR:-/tmp}/korax-soak.XXXXXX")
pid= counter=
cleanup() {
    # The daemon leads its own process group; commands it left behind go with it.
    if [ -n "$pid" ]; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
    if [ -n "$counter" ]; then kill "$counter" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    if [ -z "${SOAK_KEEP:-}" ]; then rm -rf "$work"; else echo "soak: kept $work"; fi
}
trap cleanup EXIT
cd "$work"

mkdir bin d1 d2
printf '#!/bin/sh\necho "init $*" >> "%s/init.calls"\nexit 1\n' "$work" > bin/init
chmod +x bin/init
printf 'blocks the log folder\n' > blockfile
# The log goes through a symbolic link to its folder, so that a phase changes in one atomic rename.
ln -s d1 logdir
relink() { ln -sfn "$1" logdir.new && mv -T logdir.new logdir; }

{
    echo "Logfile=logdir/korax.log"
    echo "Sleep=0"
    # Every pass on battery is an expired pass: the shutdown sequence runs again and again.
    echo "TurnOffTime=0"
    echo "PRI_POW=echo mains >> events.txt"
    echo "SEC_POW=sh -c 'exit 3'"
    echo "BAT_LOW=./missing-command 2>/dev/null"
    case "$shutdown" in
    missing-file) echo "ShutDownScript=./no-such-script 2>/dev/null" ;;
    failing) echo "ShutDownScript=echo ran >> shutdown.calls; exit 1" ;;
    unset) ;;
    *) echo "soak: unknown SHUTDOWN $shutdown" >&2; exit 2 ;;
    esac
} > config.korax
echo 'open-fail*3 0x03*500 0x02*20 fail*3 0x02*20 0x06*10 0x07*5 0x03*500 fail*2 0x03*100 0x01*50 0x00*10 0x03*300 loop' \
    > simboard.script

# The board's record goes through a pipe to a counter instead of a file: it counts the passes (reads) and
# works out, from the answers alone, which changes of status the daemon must log.
mkfifo simboard.log
awk '
function text(v) { return (v % 2 ? "PRI_POW " : "") (int(v / 2) % 2 ? "SEC_POW " : "") (int(v / 4) % 2 ? "BAT_LOW " : "") }
BEGIN { last = 0; hex = "0123456789abcdef" }
/^read -> / && ++reads % 10000 == 0 { print reads > "progress.txt"; close("progress.txt") }
/^read -> 0x/ {
    v = (index(hex, substr($3, 3, 1)) - 1) * 16 + index(hex, substr($3, 4, 1)) - 1
    v = v % 8
    if (v != last) { changes++; print text(v) > "expected.txt"; last = v }
    next
}
/^read -> -/ { failed++; next }
/^open .* -> -/ { openfails++; next }
/^write 0x10/ { shutdowns++ }
END { printf "%d %d %d %d %d\n", reads, failed, openfails, changes, shutdowns > "counts.txt" }
' < simboard.log &
counter=$!

# Only the standard streams go with it: the figures below are the daemon's own descriptors.
(
    for fd in /proc/$BASHPID/fd/*; do
        fd=${fd##*/}
        if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi
    done
    PATH="$work/bin:$PATH" exec setsid "$daemon"
) > daemon.out 2> daemon.err < /dev/null &
pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
# The least of a few looks: the log's own descriptor is open for a moment around every line.
fds() {
    local least=999999 n
    for _ in 1 2 3 4 5; do
        n=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
        [ "$n" -lt "$least" ] && least=$n
        sleep 0.01
    done
    echo "$least"
}
zombies_most=0 children_most=0
look() {
    local z=0 c=0 file stat state ppid
    for file in /proc/[0-9]*/stat; do
        read -r stat 2>/dev/null < "$file" || continue
        stat=${stat##*) }
        state=${stat%% *}; stat=${stat#* }; ppid=${stat%% *}
        if [ "$ppid" = "$pid" ]; then
            c=$((c + 1))
            [ "$state" = Z ] && z=$((z + 1))
        fi
    done
    [ "$z" -gt "$zombies_most" ] && zombies_most=$z
    [ "$c" -gt "$children_most" ] && children_most=$c
    return 0
}
alive() { kill -0 "$pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; }

sleep 1
alive || { echo "soak: the daemon did not start"; cat daemon.err; exit 1; }
rss_start=$(rss) fds_start=$(fds)
rss_most=$rss_start

start=$SECONDS phase=0
while [ $((SECONDS - start)) -lt "$seconds" ]; do
    elapsed=$((SECONDS - start))
    quarter=$((elapsed * 4 / seconds))
    if [ "$passes" -gt 0 ]; then
        done_passes=$(cat progress.txt 2>/dev/null || echo 0)
        [ "$done_passes" -ge "$passes" ] && break
        by_passes=$((done_passes * 4 / passes))
        [ "$by_passes" -gt "$quarter" ] && quarter=$by_passes
    fi
    if [ "$quarter" -gt "$phase" ]; then
        phase=$quarter
        case "$phase" in
        1) # removed: keep what it held under another name, and let the daemon create the file again
           if [ -f d1/korax.log ]; then ln d1/korax.log saved.log && rm d1/korax.log; fi ;;
        2) relink blockfile ;;  # unwritable: the log's folder is a plain file now (even root cannot write)
        3) relink d2 ;;         # writable again, in a fresh folder
        esac
    fi
    alive || break
    look
    r=$(rss) && [ "${r:-0}" -gt "$rss_most" ] && rss_most=$r
    sleep 0.5
done

ok=1
fail() { echo "soak: FAIL: $*"; ok=0; }
if alive; then
    rss_end=$(rss) fds_end=$(fds)
    look
else
    fail "the daemon stopped running"; rss_end=0 fds_end=0
    tail -n 20 daemon.err
fi
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do alive || break; sleep 0.05; done
alive && fail "the daemon did not end on SIGTERM"
kill -KILL -- "-$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
wait "$counter" 2>/dev/null || true
counter=

read -r reads failed openfails changes shutdowns < counts.txt
[ -f expected.txt ] || : > expected.txt
# The state lines, in the order they were written: the removed file, the file created again, the lines
# lost while the log was unwritable (on stderr), the log after it; the dated shutdown entry aside.
strip() { grep -v 'KORAX shutdown has started' | cut -c21-; }
: > logged.txt
for part in saved.log d1/korax.log; do [ -f "$part" ] && strip < "$part" >> logged.txt; done
grep -o 'lost line: .*' daemon.err | sed 's/^lost line: //' | strip >> logged.txt || true
[ -f d2/korax.log ] && strip < d2/korax.log >> logged.txt
n_saved=$(strip < saved.log 2>/dev/null | wc -l)
n_again=$(strip < d1/korax.log 2>/dev/null | wc -l)
n_lost=$(grep -c 'lost line: ' daemon.err || true)
n_after=$(strip < d2/korax.log 2>/dev/null | wc -l)
logged=$(wc -l < logged.txt)

# The daemon may be ended between a pass's read and its log line: the very last change may be missing.
if [ "$logged" -gt "$changes" ] || [ "$logged" -lt $((changes - 1)) ] ||
   ! cmp -s logged.txt <(head -n "$logged" expected.txt); then
    fail "state lines do not match the changes: $logged logged, $changes changes"
    diff <(head -n "$changes" expected.txt) logged.txt | sed -n 1,10p
fi
[ "$n_again" -gt 0 ] || fail "no line in the log file created again after it was removed"
[ "$n_lost" -gt 0 ] || fail "no line reported on stderr while the log was unwritable"
[ "$n_after" -gt 0 ] || fail "no line in the log once it was writable again"
[ "$fds_end" = "$fds_start" ] || fail "open descriptors went from $fds_start to $fds_end"
[ $((rss_end - rss_start)) -le "$rss_slack_kb" ] || fail "RSS grew from $rss_start kB to $rss_end kB"
[ "$zombies_most" -le 1 ] || fail "$zombies_most zombie children at once"
[ "$openfails" -ge 3 ] && [ "$failed" -gt 0 ] || fail "the board never failed ($openfails opens, $failed reads)"
[ "$shutdowns" -gt 0 ] || fail "the shutdown sequence never ran"

took=$((SECONDS - start))
echo "soak ($shutdown shutdown script, $took s): $reads passes ($((reads / (took > 0 ? took : 1))) a second), $failed failed reads," \
     "$openfails failed opens, $shutdowns shutdown sequences, $(wc -l < events.txt 2>/dev/null || echo 0) PRI_POW commands"
echo "soak: $changes changes, $logged state lines: $n_saved before the log was removed, $n_again in the file" \
     "created again, $n_lost on stderr while unwritable, $n_after after"
echo "soak: RSS $rss_start kB at the start, $rss_end kB at the end (most $rss_most kB);" \
     "open descriptors $fds_start and $fds_end; zombie children at most $zombies_most (children at most $children_most)"
[ "$ok" = 1 ] && echo "soak: passed" || { echo "soak: failed"; exit 1; }
