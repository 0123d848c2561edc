#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every CTest suite (unit, e2e, koraxctl, checker, fuzz replay, hygiene, ...) built and run under ASan and
# UBSan in a tree of its own; a sanitizer report, in a test or in a daemon that a test started, fails the
# stage. Then the daemon under valgrind memcheck for one outage, from the plain build.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
. "$KORAX_ROOT/scripts/lib/gtest-shards.sh"
# clang: its UBSan honours log_path (GCC's prints to stderr only), so a daemon's report is kept too.
# shellcheck disable=SC2046 # halt_tools prints one name or none
need_packages build-essential clang libclang-rt-14-dev cmake libi2c-dev zlib1g-dev libgtest-dev libgmock-dev dash valgrind tzdata librsvg2-bin libsystemd-dev libacl1-dev systemd-journal-remote ccache groff-base logrotate $(halt_tools)
use_ccache
tree="${KORAX_BUILD}-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$KORAX_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$tree" -j2

# Reports go to files as well, so that a report from a daemon that a test killed is not lost in its stderr.
reports="$tree/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export KORAX_CHECK_DEPTH=4
status=0
# The GoogleTest suites in three processes each rather than one per test (an ASan process's start-up costs
# a fifth of a second: a few minutes over the suites), every other test by CTest.
run_gtest_shards "$tree" 3 '*' tests/unit/unit_tests tests/e2e/e2e_tests tests/koraxctl/koraxctl_tests \
    tests/koraxctl/koraxctl_dash_tests tests/hygiene/hygiene_tests || status=1
all_gtests_ran "$tree" -LE memcheck || status=1
ctest --test-dir "$tree" --output-on-failure -j2 -LE memcheck -E "$gtest_names" || status=1
if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports:"
    for report in "$reports"/*; do echo "--- $report"; head -n 60 "$report"; done
    status=1
fi
unset ASAN_OPTIONS UBSAN_OPTIONS

# valgrind does not mix with ASan: the memcheck scenario runs on the plain build.
plain="$KORAX_BUILD"
cmake -S "$KORAX_ROOT" -B "$plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$plain" -j2 --target koraxmonitor-sim
ctest --test-dir "$plain" --output-on-failure -L memcheck || status=1
exit "$status"
