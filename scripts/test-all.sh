#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test. Installs what it needs (Debian 12, as root) when it is missing.
# Each stage is a script in scripts/ci/, run in name order; KORAX_STAGES="10 20" runs only those.
set -uo pipefail
cd "$(dirname "$0")/.."
export KORAX_ROOT=$PWD
export KORAX_BUILD=${KORAX_BUILD:-$PWD/build}

# shellcheck source=scripts/lib/apt.sh
. scripts/lib/apt.sh

passed=0 failed=0 failures=()
for stage in scripts/ci/[0-9]*.sh; do
    name=$(basename "$stage" .sh)
    if [ -n "${KORAX_STAGES:-}" ] && ! grep -qw "${name%%-*}" <<<"$KORAX_STAGES"; then continue; fi
    echo "=== stage $name"
    start=$SECONDS
    if bash "$stage"; then
        passed=$((passed + 1)); echo "=== stage $name passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1)); failures+=("$name"); echo "=== stage $name FAILED in $((SECONDS - start)) s"
    fi
done
[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
