#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The soak with faults (tests/soak/soak.sh) against the daemon built on the simulated board: once with a
# ShutDownScript that is not there, once with none at all (the stub init on every expired pass).
# KORAX_SOAK_SECONDS sets the time of each run (60 by default).
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
need_packages build-essential cmake libi2c-dev zlib1g-dev libgtest-dev libgmock-dev dash mawk libsystemd-dev libacl1-dev ccache
use_ccache
build_in_main_tree koraxmonitor-sim
status=0
for mode in missing-file unset; do
    bash "$KORAX_ROOT/tests/soak/soak.sh" "$KORAX_BUILD/koraxmonitor-sim" "${KORAX_SOAK_SECONDS:-60}" "$mode" || status=1
done
exit "$status"
