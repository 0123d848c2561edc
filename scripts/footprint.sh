#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the daemon costs while it runs: koraxmonitor-sim at Sleep=1 against the simulated board, side by side
# in the same run with bench/floor.c (a C program that only sleeps, one second at a time: the floor of any
# polling daemon) and bench/floor_cxx.cpp (the same loop linked with the C++ runtime as the daemon is: what
# the runtime costs before a line of the daemon runs). Prints for all three the RSS, PSS and private dirty
# memory at the end, the CPU seconds used and per hour, and the wakeups (voluntary context switches) per
# hour; then where the private dirty memory goes, and callgrind's instructions per steady pass
# (deterministic: the figure to compare across changes).
#
#   scripts/footprint.sh [SECONDS]    SECONDS of measurement, 60 by default, after 2 s of start-up
#
# KORAX_BUILD names the build folder (default ./build); it needs koraxmonitor-sim, bench/korax_floor and
# bench/korax_floor_cxx and bench/korax_passes. Without valgrind the callgrind figure is reported as skipped.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORAX_BUILD:-$root/build}
seconds=${1:-60}
warmup=2

daemon=$build/koraxmonitor-sim
floor=$build/bench/korax_floor
floor_cxx=$build/bench/korax_floor_cxx
passes=$build/bench/korax_passes
for program in "$daemon" "$floor" "$floor_cxx" "$passes"; do
    [ -x "$program" ] || { echo "footprint: $program is missing; build first (cmake --build $build)" >&2; exit 1; }
done
case $seconds in '' | *[!0-9]* | 0) echo "footprint: SECONDS must be a positive whole number" >&2; exit 2 ;; esac

# On tmpfs when there is one: the simulated board appends two lines per poll to simboard.log, and a disk
# would add its own cost to the daemon's CPU time.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; else scratch=${TMPDIR:-/tmp}; fi
work=$(mktemp -d "$scratch/korax-footprint.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Mains present from the first pass on; the one change (none to all present) writes one state line.
cat >"$work/config.korax" <<EOF
Logfile=$work/korax.log
Sleep=1
TurnOffTime=120
EOF
echo 0x03 >"$work/simboard.script"

# A program file just written by the build has dirty pages in the page cache, which smaps counts as the
# process's private dirty memory until they are written back.
sync "$daemon" "$floor" "$floor_cxx" "$passes"
(cd "$work" && exec "$daemon") >"$work/daemon.out" 2>&1 &
pids+=($!)
daemon_pid=$!
"$floor" 1 &
pids+=($!)
floor_pid=$!
"$floor_cxx" 1 &
pids+=($!)
cxx_pid=$!
all_pids=("$daemon_pid" "$floor_pid" "$cxx_pid")

# field FILE KEY: the number after "KEY:" in a /proc key-value file.
field() { awk -v key="$2:" '$1 == key { print $2; exit }' "$1"; }
# cpu_ns PID: CPU time used so far, in nanoseconds (the first field of schedstat).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
now_ns() { date +%s%N; }
alive() { kill -0 "$1" 2>/dev/null; }

sleep "$warmup"
for pid in "${all_pids[@]}"; do alive "$pid" || { echo "footprint: a program ended early:" >&2; cat "$work/daemon.out" >&2; exit 1; }; done
start=$(now_ns)
declare -A cpu0 vcs0
for pid in "${all_pids[@]}"; do
    cpu0[$pid]=$(cpu_ns "$pid")
    vcs0[$pid]=$(field "/proc/$pid/status" voluntary_ctxt_switches)
done
reads0=$(grep -c '^read' "$work/simboard.log" || true)

sleep "$seconds"

for pid in "${all_pids[@]}"; do alive "$pid" || { echo "footprint: a program ended early:" >&2; cat "$work/daemon.out" >&2; exit 1; }; done
end=$(now_ns)
declare -A rss pss dirty cpu cpu_h wake_h
for pid in "${all_pids[@]}"; do
    rss[$pid]=$(field "/proc/$pid/smaps_rollup" Rss)
    pss[$pid]=$(field "/proc/$pid/smaps_rollup" Pss)
    dirty[$pid]=$(field "/proc/$pid/smaps_rollup" Private_Dirty)
    cpu1=$(cpu_ns "$pid")
    vcs1=$(field "/proc/$pid/status" voluntary_ctxt_switches)
    cpu[$pid]=$(awk -v n="$cpu1" 'BEGIN { printf "%.6f", n / 1e9 }')
    cpu_h[$pid]=$(awk -v a="${cpu0[$pid]}" -v b="$cpu1" -v t0="$start" -v t1="$end" \
        'BEGIN { printf "%.4f", (b - a) / 1e9 * 3600 / ((t1 - t0) / 1e9) }')
    wake_h[$pid]=$(awk -v a="${vcs0[$pid]}" -v b="$vcs1" -v t0="$start" -v t1="$end" \
        'BEGIN { printf "%.0f", (b - a) * 3600 / ((t1 - t0) / 1e9) }')
done
reads1=$(grep -c '^read' "$work/simboard.log" || true)
window=$(awk -v t0="$start" -v t1="$end" 'BEGIN { printf "%.1f", (t1 - t0) / 1e9 }')

# Where the private dirty memory goes, by mapping (file, or [heap], [stack], [anon]), in KiB.
# The program's own file shows as [program], so the two columns line up.
by_mapping() {
    awk -v exe="$(readlink "/proc/$1/exe")" \
        '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anon]" : ($6 == exe ? "[program]" : $6)); sub(/.*\//, "", name) }
         /^Private_Dirty:/ { sum[name] += $2 }
         END { for (n in sum) if (sum[n] > 0) print n, sum[n] }' "/proc/$1/smaps" | sort
}
by_mapping "$daemon_pid" >"$work/daemon.map"
by_mapping "$floor_pid" >"$work/floor.map"
by_mapping "$cxx_pid" >"$work/floor_cxx.map"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
row() { printf '%-22s %11s %11s %11s %10s %10s\n' "$1" "$2" "$3" "$4" "$5" "$6"; }
# How the daemon has its C++ runtime: a shared libstdc++ in its dependencies, or linked in.
if readelf -d "$daemon" 2>/dev/null | grep 'NEEDED.*libstdc++' >/dev/null; then runtime=shared; else runtime="linked in"; fi

echo "footprint: koraxmonitor-sim (simulated board, Sleep=1; C++ runtime $runtime) beside bench/floor.c and"
echo "bench/floor_cxx.cpp (sleep(1) in a loop, in C, and in C++ linked with the C++ runtime as the daemon is)"
echo "measured over ${window} s after ${warmup} s of start-up; memory at the end; $((reads1 - reads0)) polls in the window"
row "" daemon floor floor_cxx "/floor" "/floor_cxx"
# memrow LABEL ARRAY: one memory figure for the three programs, and the daemon's against each floor.
memrow() {
    local -n values=$2
    row "$1" "${values[$daemon_pid]}" "${values[$floor_pid]}" "${values[$cxx_pid]}" \
        "$(ratio "${values[$daemon_pid]}" "${values[$floor_pid]}")" "$(ratio "${values[$daemon_pid]}" "${values[$cxx_pid]}")"
}
memrow "RSS (KiB)" rss
memrow "PSS (KiB)" pss
memrow "Private_Dirty (KiB)" dirty
row "CPU seconds used" "${cpu[$daemon_pid]}" "${cpu[$floor_pid]}" "${cpu[$cxx_pid]}" "" ""
row "CPU seconds per hour" "${cpu_h[$daemon_pid]}" "${cpu_h[$floor_pid]}" "${cpu_h[$cxx_pid]}" "" ""
row "wakeups per hour" "${wake_h[$daemon_pid]}" "${wake_h[$floor_pid]}" "${wake_h[$cxx_pid]}" "" ""
echo
echo "private dirty memory by mapping (KiB):"
printf '  %-30s %6s %6s %9s\n' "" daemon floor floor_cxx
join -a1 -a2 -e0 -o 0,1.2,2.2 "$work/daemon.map" "$work/floor.map" |
    join -a1 -a2 -e0 -o 0,1.2,1.3,2.2 - "$work/floor_cxx.map" |
    sort -k2,2nr | awk '{ printf "  %-30s %6s %6s %9s\n", $1, $2, $3, $4 }'

# Instructions per steady pass: a run of N passes minus a run of M passes, so start-up cancels out; the
# same with collection only inside the bus calls gives the simulated bus's share.
echo
if ! command -v valgrind >/dev/null; then
    echo "callgrind: skipped (valgrind is not installed)"
    exit 0
fi
few=100 many=10100
nut=  # a NUT status file for the passes to keep, or none
collected() { # collected PASSES STATUS [valgrind options...]
    local n=$1 status=$2
    shift 2
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" "$passes" "$n" "$status" $nut 2>&1) |
        awk '/Collected :/ { print $NF }'
}
for status in 0x03 0x02; do
    all=$(($(collected $many $status) - $(collected $few $status)))
    bus=$(($(collected $many $status --toggle-collect='wiringPiI2C*') - $(collected $few $status --toggle-collect='wiringPiI2C*')))
    per=$((all / (many - few)))
    per_bus=$((bus / (many - few)))
    case $status in 0x03) what="on mains" ;; *) what="on battery" ;; esac
    echo "callgrind: $per instructions per steady pass $what (status $status), $((per - per_bus)) with the simulated bus aside"
done
# The same passes keeping a NUT status file: written at the first pass only.
nut=$work/nut.dev
for status in 0x03 0x02; do
    per=$((($(collected $many $status) - $(collected $few $status)) / (many - few)))
    case $status in 0x03) what="on mains" ;; *) what="on battery" ;; esac
    echo "callgrind: $per instructions per steady pass $what (status $status) with NutStatusFile set"
done
# System calls of a steady pass: a run of N passes against one of M, as counted by strace.
if command -v strace >/dev/null; then
    syscalls() { # syscalls PASSES STATUS [NUTFILE]
        (cd "$work" && strace -f -c -o "$work/strace.out" "$passes" "$@" >/dev/null 2>&1)
        awk '$NF == "total" { print $4 + 0 }' "$work/strace.out"
    }
    for status in 0x03 0x02; do
        plain=$(($(syscalls $many $status) - $(syscalls $few $status)))
        with_nut=$(($(syscalls $many $status "$nut") - $(syscalls $few $status "$nut")))
        echo "strace: $plain system calls in $((many - few)) steady passes (status $status), $with_nut with NutStatusFile set (simulated bus: the real one adds 2 per pass)"
    done
fi
