#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon's status file against Debian's own NUT (tests/nut/nut.sh): the simulated daemon, dummy-ups,
# upsd on 127.0.0.1, upsc and a secondary upsmon. Installs nut-server and nut-client, starts none of their
# services and leaves /etc/nut as the packages made it.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
need_packages build-essential cmake libi2c-dev zlib1g-dev libgtest-dev libgmock-dev nut-server nut-client inotify-tools procps util-linux libsystemd-dev libacl1-dev ccache
use_ccache
build_in_main_tree koraxmonitor-sim
status=0
bash "$KORAX_ROOT/tests/nut/nut.sh" "$KORAX_BUILD/koraxmonitor-sim" || status=$?
if [ "$status" -eq 77 ]; then
    echo "SKIPPED - the NUT test cannot run here"
    exit 0
fi
exit "$status"
