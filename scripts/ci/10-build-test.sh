#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The daemon, its library and stand-ins, the unit and end-to-end suites.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
# shellcheck disable=SC2046 # halt_tools prints one name or none
need_packages build-essential cmake libi2c-dev zlib1g-dev libgtest-dev libgmock-dev dash valgrind tzdata librsvg2-bin libsystemd-dev libacl1-dev systemd-journal-remote ccache groff-base logrotate $(halt_tools)
use_ccache
cmake -S "$KORAX_ROOT" -B "$KORAX_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$KORAX_BUILD" -j"$(nproc)"
ctest --test-dir "$KORAX_BUILD" --output-on-failure -j"$(nproc)"
