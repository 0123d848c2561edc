#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon under valgrind memcheck for one outage against the simulated board: mains, battery with a
# failing read and battery-low, the shutdown sequence (stub init first on PATH), mains again. Passes when
# the scenario ran through and memcheck found no error and no byte definitely lost.
# Usage: memcheck_outage.sh DAEMON
set -euo pipefail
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
# The scenario ends on mains, with the third state line naming PRI_POW; valgrind is slow: allow two minutes.
for _ in $(seq 1200); do
    [ "$(grep -c 'PRI_POW' korax.log 2>/dev/null)" = 3 ] && break
    sleep 0.1
done
sleep 0.5
kill -TERM "$pid"
wait "$pid" || true
pid=

ok=1
expect() { grep -q -- "$2" "$1" || { echo "missing in $1: $2"; ok=0; }; }
expect korax.log ' KORAX shutdown has started'
expect korax.log 'SEC_POW BAT_LOW $'
expect events.txt 'low'
expect init.calls 'init 0'
expect memcheck.txt 'ERROR SUMMARY: 0 errors'
# With nothing left on the heap memcheck prints no leak summary at all.
if grep -q 'definitely lost:' memcheck.txt; then expect memcheck.txt 'definitely lost: 0 bytes in 0 blocks'; fi
if [ "$ok" = 1 ]; then
    grep -E 'ERROR SUMMARY|definitely lost|total heap usage' memcheck.txt | sed 's/^==[0-9]*== */memcheck: /'
    echo "memcheck: outage ran through, $(wc -l < korax.log) log lines"
    exit 0
fi
echo "--- korax.log"; cat korax.log || true
echo "--- daemon.err"; head -n 20 daemon.err || true
echo "--- memcheck.txt"; cat memcheck.txt
exit 1
