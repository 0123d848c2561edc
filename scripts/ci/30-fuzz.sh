#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The settings reader under libFuzzer with ASan and UBSan, for a bounded time (KORAX_FUZZ_SECONDS, 60 by
# default), starting from the seed corpus in tests/fuzz/corpus. What it grows stays in the build tree.
set -euo pipefail
. "$KORAX_ROOT/scripts/lib/apt.sh"
need_packages clang libclang-rt-14-dev cmake make libi2c-dev zlib1g-dev
tree="${KORAX_BUILD}-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXX=clang++ cmake -S "$KORAX_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORAX_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$tree" -j2 --target settings_fuzzer
mkdir -p "$tree/corpus" "$tree/artifacts"
echo "fuzzing the settings reader for ${KORAX_FUZZ_SECONDS:-60} s; corpus grows in $tree/corpus"
status=0
"$tree/tests/fuzz/settings_fuzzer" -max_total_time="${KORAX_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -dict="$KORAX_ROOT/tests/fuzz/settings.dict" \
    -artifact_prefix="$tree/artifacts/" "$tree/corpus" "$KORAX_ROOT/tests/fuzz/corpus" \
    >"$tree/fuzz.log" 2>&1 || status=$?
grep -E '^(stat::|Done )' "$tree/fuzz.log" || true
echo "corpus: $(find "$tree/corpus" -type f | wc -l) inputs"
if [ "$status" -ne 0 ]; then
    tail -n 40 "$tree/fuzz.log"
    echo "the fuzzer failed ($status); inputs that broke it: $(ls "$tree/artifacts")"
    exit 1
fi
