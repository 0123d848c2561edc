#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon under valgrind memcheck for one outage against the simulated board: mains, battery with a
# failing read and battery-low, the shutdown sequence (stub init first on PATH), mains again. Passes when
# the scenario ran through and memcheck found no error and no byte definitely lost.
# Usage: memcheck_outage.sh DAEMON
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
daemon=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/korax-memcheck.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir bin
printf '#!/bin/sh\necho "init $*" >> "%s/init.calls"\n' "$work" > bin/init
chmod +x bin/init
cat > config.korax <<'CONF'
Logfile=korax.log
Sleep=0
TurnOffTime=0
PRI_POW=echo mains >> events.txt
SEC_POW=echo battery >> events.txt
BAT_LOW=echo low >> events.txt
CONF
echo '0x03*20 0x02*20 fail*3 0x06*20 0x07*5 0x03*20' > simboard.script

PATH="$work/bin:$PATH" valgrind --leak-check=full --errors-for-leak-kinds=definite --track-fds=no \
    --log-file=memcheck.txt "$daemon" > daemon.out 2> daemon.err &
pid=$!
# The scenario ends on mains, with the third state line naming PRI_POW. valgrind is slow, and slower still on
# a loaded machine: allow two minutes by the clock (not by a count of polls, each of which costs two
# processes), and stop waiting as soon as the daemon is gone, which it never is of its own accord.
ran_through=0 gone=0
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(grep -c 'PRI_POW' korax.log 2>/dev/null)" = 3 ]; then ran_through=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then gone=1; break; fi
    sleep 0.1
done
[ "$ran_through" = 1 ] && sleep 0.5
# The daemon may have ended already (killed from outside, valgrind gave up): that is a finding to report,
# not a reason for the script to end before it reports.
kill -TERM "$pid" 2>/dev/null || gone=1
status=0
wait "$pid" || status=$?
pid=

ok=1
expect() { grep -q -- "$2" "$1" 2>/dev/null || { echo "missing in $1: $2"; ok=0; }; }
if [ "$ran_through" != 1 ]; then
    ok=0
    if [ "$gone" = 1 ]; then
        echo "the daemon ended before the scenario ran through (after ${SECONDS} s)"
    else
        echo "the scenario did not run through in 120 s"
    fi
fi
expect korax.log ' KORAX shutdown has started'
expect korax.log 'SEC_POW BAT_LOW $'
expect events.txt 'low'
expect init.calls 'init 0'
expect memcheck.txt 'ERROR SUMMARY: 0 errors'
# With nothing left on the heap memcheck prints no leak summary at all.
if grep -q 'definitely lost:' memcheck.txt 2>/dev/null; then
    expect memcheck.txt 'definitely lost: 0 bytes in 0 blocks'
fi
if [ "$ok" = 1 ]; then
    grep -E 'ERROR SUMMARY|definitely lost|total heap usage' memcheck.txt | sed 's/^==[0-9]*== */memcheck: /'
    echo "memcheck: outage ran through, $(wc -l < korax.log) log lines"
    exit 0
fi
# 143 is the SIGTERM sent above; anything else says how the daemon (or valgrind) really ended.
if [ "$status" -gt 128 ]; then
    echo "--- exit status $status (signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128))))"
else
    echo "--- exit status $status"
fi
show() { echo "--- $1"; if [ -e "$1" ]; then tail -n "$2" "$1"; else echo "(no such file)"; fi; }
show korax.log 40
show daemon.err 20
show daemon.out 20
show init.calls 5
show simboard.log 5
show memcheck.txt 60
exit 1
