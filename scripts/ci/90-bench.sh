#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks and the footprint script work: a short run of each. Speed is never a pass/fail here; the
# heap calls of a steady pass are, since they are counted, not timed.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
# shellcheck source=scripts/lib/apt.sh
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
need_packages build-essential cmake libi2c-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind strace mawk libsystemd-dev libacl1-dev ccache
use_ccache
cmake -S "$KORAX_ROOT" -B "$KORAX_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$KORAX_BUILD" -j"$(nproc)" --target korax_bench korax_bench_history korax_bench_replay korax_passes korax_floor korax_floor_cxx koraxmonitor-sim

out=$(mktemp -d "${TMPDIR:-/tmp}/korax-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$KORAX_BUILD/bench/korax_bench" --benchmark_min_time=0.05 | tee "$out/bench.txt"
# allocs NAME: the heap allocations per iteration that benchmark NAME reported, rounded.
allocs() {
    awk -v name="$1" '$1 == name { for (i = 2; i <= NF; i++) if ($i ~ /^allocs\/pass=/) { sub(/.*=/, "", $i); printf "%.0f\n", $i; found = 1 } }
                      END { if (!found) { print "no benchmark " name > "/dev/stderr"; exit 1 } }' "$out/bench.txt"
}
grep -q BM_PassWithChange "$out/bench.txt"
grep -q BM_ReadSettings "$out/bench.txt"
# On mains the message "PRI_POW SEC_POW " is longer than the short-string buffer: the copy returned by
# getState and the copy passed to the interpreter's updateState each allocate. On battery nothing does.
mains=$(allocs BM_SteadyPass/status:3/nut:0)
battery=$(allocs BM_SteadyPass/status:2/nut:0)
echo "heap allocations per steady pass: $mains on mains (2 forced by the by-value interfaces), $battery on battery"
[ "$mains" -le 2 ] && [ "$battery" -eq 0 ]
# Sharing the status with NUT adds nothing to a steady pass (the benchmark also fails if one wrote the file).
nut_mains=$(allocs BM_SteadyPass/status:3/nut:1)
nut_battery=$(allocs BM_SteadyPass/status:2/nut:1)
echo "with NutStatusFile: $nut_mains on mains, $nut_battery on battery"
[ "$nut_mains" -eq "$mains" ] && [ "$nut_battery" -eq "$battery" ]

# koraxctl history on a generated log of a million lines, beside awk's one pass over it: a figure, never a
# pass or a fail (the goal is at most twice awk's time; docs/history.md has the figures).
TZ=Europe/Berlin "$KORAX_BUILD/bench/korax_bench_history" | tee "$out/history.txt"
grep -q 'BM_HistoryMillionLines/json:1' "$out/history.txt"
awk '/^BM_HistoryMillionLines\/json:0/ { h = $2 } /^BM_AwkOnePass/ { a = $2 }
     END { if (a > 0) printf "koraxctl history reads a million lines in %.1f times the time of awk'"'"'s one pass\n", h / a }' \
    "$out/history.txt"

KORAX_BUILD=$KORAX_BUILD "$KORAX_ROOT/scripts/footprint.sh" 3 | tee "$out/footprint.txt"
grep -q '^Private_Dirty (KiB)' "$out/footprint.txt"
grep -q '^wakeups per hour' "$out/footprint.txt"
grep -q '^callgrind: [0-9]* instructions per steady pass on mains' "$out/footprint.txt"
# A steady pass keeps its instructions and makes no system call, with or without the NUT status file.
awk '/^callgrind: [0-9]+ instructions per steady pass/ { n = $2; sub(/.*\(status /, ""); s = substr($0, 1, 4)
                                                       if (/NutStatusFile/) nut[s] = n; else plain[s] = n }
     END { for (s in plain) if (!(s in nut) || nut[s] > plain[s] + 32) { print "NUT costs a steady pass " nut[s] - plain[s] " instructions (status " s ")"; exit 1 } }' "$out/footprint.txt"
if grep -q '^strace:' "$out/footprint.txt"; then
    ! grep '^strace:' "$out/footprint.txt" | grep -v '^strace: 0 system calls in [0-9]* steady passes (status 0x0[23]), 0 with'
fi

# The same with the C++ runtime linked into the daemon (KORAX_STATIC_CXX_RUNTIME, for source builds): it
# must need no shared libstdc++ or libgcc_s, and the footprint script must report it so.
# koraxctl simulate --replay of the docs' sample and of a year of outages: a figure (the goal is a second).
"$KORAX_BUILD/bench/korax_bench_replay" --benchmark_min_time=0.05 | tee "$out/replay.txt"
grep -q BM_ReplayYear "$out/replay.txt"
grep -q 'BM_MillionLines/replay:1' "$out/replay.txt"
# A figure, never a fail (the goal: within 10 times the history's --json, in 64 MiB).
awk '/^BM_MillionLines\/replay:0/ { h = $2 } /^BM_MillionLines\/replay:1/ { r = $2; for (i = 1; i <= NF; i++) if ($i ~ /^peak_KiB=/) { p = $i; sub(/.*=/, "", p); if (p ~ /k$/) p *= 1000; else if (p ~ /M$/) p *= 1000000 } }
     END { if (h > 0) printf "koraxctl simulate --replay replays the million lines in %.1f times the time of history --json, in %.0f MiB at its peak\n", r / h, p / 1024 }' \
    "$out/replay.txt"

static_build=$KORAX_BUILD-static-runtime
cmake -S "$KORAX_ROOT" -B "$static_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORAX_STATIC_CXX_RUNTIME=ON >/dev/null
cmake --build "$static_build" -j"$(nproc)" --target korax_passes korax_floor korax_floor_cxx koraxmonitor-sim koraxmonitor
for program in "$static_build/koraxmonitor" "$static_build/koraxmonitor-sim"; do
    if readelf -d "$program" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
        echo "$program still needs the shared C++ runtime" >&2
        exit 1
    fi
done
KORAX_BUILD=$static_build "$KORAX_ROOT/scripts/footprint.sh" 3 | tee "$out/footprint-static.txt"
grep -q 'C++ runtime linked in' "$out/footprint-static.txt"
grep -q '^Private_Dirty (KiB)' "$out/footprint-static.txt"
