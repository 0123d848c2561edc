#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test. Installs what it needs (Debian 12, as root) when it is missing.
# Each stage is a script in scripts/ci/, run in name order; KORAX_STAGES="10 20" runs only those, and
# KORAX_BESIDE="" runs every stage alone.
set -uo pipefail
cd "$(dirname "$0")/.."
export KORAX_ROOT=$PWD
export KORAX_BUILD=${KORAX_BUILD:-$PWD/build}

# shellcheck source=scripts/lib/apt.sh
. scripts/lib/apt.sh

passed=0 failed=0 failures=() beside=()
# Stages whose time is set by the clock rather than by the processor (the fuzzers' time, the soaks, NUT's
# timeouts), and stage 44's downloads, run side by side: those named in KORAX_BESIDE start in the background
# and the next stage starts at once; their output is shown, whole, once the stage after them has ended.
besides=${KORAX_BESIDE-30 40 44}
result() {  # result NAME STATUS SECONDS
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1)); echo "=== stage $1 passed in $3 s"
    else
        failed=$((failed + 1)); failures+=("$1"); echo "=== stage $1 FAILED in $3 s"
    fi
}
collect() {  # the stages that ran beside: their output and result
    local entry name pid start
    for entry in "${beside[@]}"; do
        read -r name pid start <<<"$entry"
        local status=0
        wait "$pid" || status=$?
        echo "=== stage $name (beside the stages after it; its output follows)"
        cat "$KORAX_BUILD/stage-$name.log"
        result "$name" "$status" "$(($(date +%s) - start))"
    done
    beside=()
}
mkdir -p "$KORAX_BUILD"
for stage in scripts/ci/[0-9]*.sh; do
    name=$(basename "$stage" .sh)
    if [ -n "${KORAX_STAGES:-}" ] && ! grep -qw "${name%%-*}" <<<"$KORAX_STAGES"; then continue; fi
    if grep -qw "${name%%-*}" <<<"$besides"; then
        echo "=== stage $name starts in the background"
        bash "$stage" >"$KORAX_BUILD/stage-$name.log" 2>&1 &
        beside+=("$name $! $(date +%s)")
        continue
    fi
    echo "=== stage $name"
    start=$SECONDS
    status=0
    bash "$stage" || status=$?
    result "$name" "$status" "$((SECONDS - start))"
    collect
done
collect
[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
