#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon's main job, against the simulated board: mains, a short outage, mains back, a second outage
# with battery low, and the shutdown when the turn-off time has run out. About 20 seconds.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
build=${KORAX_DEMO_BUILD:-$root/build-demo}
. scripts/lib/apt.sh
need_packages build-essential cmake libi2c-dev zlib1g-dev libsystemd-dev libacl1-dev

echo "== building"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target koraxmonitor-sim -j"$(nproc)" >/dev/null

demo=$(mktemp -d "${TMPDIR:-/tmp}/koraxmonitor-demo.XXXXXX")
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$demo"; }
trap cleanup EXIT
cd "$demo"

# Nothing in this demo may stop the host: stubs stand first on PATH for every command that could.
mkdir stubs
for name in init telinit shutdown poweroff halt reboot systemctl; do
    printf '#!/bin/sh\necho "%s $*" >> %s/stubs.log\n' "$name" "$demo" > "stubs/$name"
    chmod +x "stubs/$name"
done
cat > shutdown.sh <<SCRIPT
#!/bin/sh
echo "\$(date +%T) shutdown script: the NUT status file already says '\$(sed -n 's/^ups.status: //p' $demo/nut.dev)'; a real script would stop services and halt here" >> $demo/commands.txt
touch $demo/script.done
SCRIPT
chmod +x shutdown.sh
cat > config.korax <<SETTINGS
Logfile=$demo/ups.log
Sleep=1
TurnOffTime=5
PRI_POW=echo "\$(date +%T) PRI_POW command: mains power is present" >> $demo/commands.txt
SEC_POW=echo "\$(date +%T) SEC_POW command: the battery is connected" >> $demo/commands.txt
PRI_POW_OFF=echo "\$(date +%T) PRI_POW_OFF command: mains power is lost, on battery now" >> $demo/commands.txt
BAT_LOW=echo "\$(date +%T) BAT_LOW command: the battery is low" >> $demo/commands.txt
ShutDownScript=$demo/shutdown.sh
ShutDownGraceTime=10
LowBatteryTurnOffTime=
MainsSteadyTime=
RestartOnMains=60
NutStatusFile=$demo/nut.dev
SETTINGS
# The safety keys: the script is watched for 10 s (ShutDownGraceTime); battery low and mains that comes back
# are left plain (given empty), so that this short outage runs its countdown to the end, as the lines below
# tell. The shipped settings cut the time at battery low and hold it after flicker.
# One status byte per pass: mains and battery for 3 s, 3 s on battery, mains back for 2 s, then on battery
# for good, low after 2 s. 5 s of turn-off time at 1 s a pass: the shutdown comes 5 passes into the outage.
echo "0x03*3 0x02*3 0x03*2 0x02*2 0x06" > simboard.script

echo "== settings ($demo/config.korax)"
sed 's/^/   /' config.korax
echo "== board answers, one per pass: $(cat simboard.script)"
echo "== running koraxmonitor against the simulated board"
PATH="$demo/stubs:$PATH" "$build/koraxmonitor-sim" > daemon.out 2> daemon.err &
pid=$!
for _ in $(seq 60); do
    [ -e script.done ] && break
    sleep 0.5
done
sleep 1.5
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

echo "== the log ($demo/ups.log)"
sed 's/^/   /' ups.log
echo "== commands started"
sed 's/^/   /' commands.txt
echo "== bytes the board received (0x00 asks for the status; 0x10 then 0x14 announce the shutdown)"
grep '^write' simboard.log | awk '{print $2}' | uniq -c | awk '{printf "   %s x%d\n", $2, $1}'
echo "== the status file for NUT's dummy-ups driver ($demo/nut.dev), as the daemon left it"
sed 's/^/   /' nut.dev
echo "== host-stopping commands reached: $( [ -s stubs.log ] && cat stubs.log || echo none; true)"
[ -s daemon.err ] && { echo "== standard error"; sed 's/^/   /' daemon.err; }
[ -e script.done ] && echo "== the shutdown script ran; demo done" || { echo "the shutdown did not come" >&2; exit 1; }
