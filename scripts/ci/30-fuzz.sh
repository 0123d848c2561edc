#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The settings reader and the log reader of koraxctl history under libFuzzer with ASan and UBSan, for a
# bounded time shared between them (KORAX_FUZZ_SECONDS, 60 by default), starting from the seed corpora in
# tests/fuzz. What they grow stays in the build tree.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
need_packages clang libclang-rt-14-dev cmake make libi2c-dev zlib1g-dev libsystemd-dev libacl1-dev ccache
use_ccache
tree="${KORAX_BUILD}-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXX=clang++ cmake -S "$KORAX_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORAX_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$tree" -j2 --target settings_fuzzer logline_fuzzer
status=0
# fuzz NAME SECONDS DICT SEEDS: one target for a bounded time; its corpus grows in $tree/corpus-NAME.
fuzz() {
    local name=$1 seconds=$2 dict=$3 seeds=$4
    mkdir -p "$tree/corpus-$name" "$tree/artifacts-$name"
    echo "fuzzing $name for $seconds s; corpus grows in $tree/corpus-$name"
    local result=0
    "$tree/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -dict="$dict" -artifact_prefix="$tree/artifacts-$name/" "$tree/corpus-$name" "$seeds" \
        >"$tree/$name.log" 2>&1 || result=$?
    grep -E '^(stat::|Done )' "$tree/$name.log" || true
    echo "corpus: $(find "$tree/corpus-$name" -type f | wc -l) inputs"
    if [ "$result" -ne 0 ]; then
        tail -n 40 "$tree/$name.log"
        echo "the fuzzer $name failed ($result); inputs that broke it: $(ls "$tree/artifacts-$name")"
        status=1
    fi
}
# The stage's time is shared: two thirds for the settings reader, a third for the log reader.
total=${KORAX_FUZZ_SECONDS:-60}
fuzz settings_fuzzer $((total * 2 / 3)) "$KORAX_ROOT/tests/fuzz/settings.dict" "$KORAX_ROOT/tests/fuzz/corpus"
fuzz logline_fuzzer $((total - total * 2 / 3)) "$KORAX_ROOT/tests/fuzz/logline.dict" "$KORAX_ROOT/tests/fuzz/logline-corpus"
exit $status
