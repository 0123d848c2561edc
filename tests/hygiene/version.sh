#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One version everywhere: the newest entry of debian/changelog (its upstream part) is what CMake, koraxctl
# --version and the three man pages of this build show.
# Usage: version.sh SOURCE_DIR BUILD_DIR KORAXCTL CMAKE_VERSION
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
source_dir=$1 build_dir=$2 koraxctl=$3 cmake_version=$4
failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok - $1: $3"; else echo "FAIL - $1: '$3', not '$2'"; failures=$((failures + 1)); fi
}
entry=$(head -n 1 "$source_dir/debian/changelog")
version=$(sed -n 's/^koraxmonitor (\([^)]*\)) .*/\1/p' <<<"$entry")
upstream=${version%-*}
[ -n "$upstream" ] || { echo "FAIL - no version in the first line of debian/changelog: $entry"; exit 1; }
check "CMake's project version" "$upstream" "$cmake_version"
check "koraxctl --version" "koraxctl $upstream" "$("$koraxctl" --version)"
for page in koraxmonitor.8 config.korax.5 koraxctl.1; do
    check "man page $page" "koraxmonitor $upstream" \
        "$(sed -n 's/^\.TH [^ ]* [0-9] "[^"]*" "\([^"]*\)".*/\1/p' "$build_dir/man/$page")"
done
[ "$failures" -eq 0 ]
