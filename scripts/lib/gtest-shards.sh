# SPDX-License-Identifier: MIT
# run_gtest_shards BUILD SHARDS FILTER BINARY...: each GoogleTest binary of the tree BUILD (a path below it)
# run whole, split into SHARDS processes that run at once (GoogleTest's own sharding), through
# $KORAX_TEST_LAUNCHER when that is set, in the binary's own folder as CTest runs it. One process per shard
# rather than one per test: under qemu-user a process's start-up (the dynamic loader, emulated) costs more
# than most tests, and the tests that wait for a daemon's passes then wait side by side. FILTER is a
# --gtest_filter (e.g. "-Suite.Name" to leave one out). A shard that fails, or outlives KORAX_SHARD_TIMEOUT
# seconds (1800), shows its log; returns 1 if any did. shard_tests is then the number of tests that ran.
# What CTest calls a test that gtest_discover_tests found: Suite.Name, with a prefix and a parameter's name
# (Prefix/Suite.Name/param), one dot; tests added by add_test are named without one or with several.
# shellcheck disable=SC2034
gtest_names='^[^.]+[.][^.]+$'
run_gtest_shards() {
    local build=$1 shards=$2 filter=$3 status=0 binary index ran logs=() pids=() names=()
    shard_tests=0
    shift 3
    for binary in "$@"; do
        for ((index = 0; index < shards; index++)); do
            local log="$build/$(basename "$binary").shard-$index.log"
            (cd "$(dirname "$build/$binary")" &&
                GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index exec timeout -k 10 "${KORAX_SHARD_TIMEOUT:-1800}" \
                    ${KORAX_TEST_LAUNCHER:+"$KORAX_TEST_LAUNCHER"} "./$(basename "$binary")" --gtest_brief=1 \
                    --gtest_filter="$filter") >"$log" 2>&1 &
            pids+=("$!") logs+=("$log") names+=("$(basename "$binary") shard $((index + 1))/$shards")
        done
    done
    for index in "${!pids[@]}"; do
        if wait "${pids[$index]}"; then
            echo "ok: ${names[$index]}: $(grep -E '^\[  PASSED  \]' "${logs[$index]}" | sed 's/^\[  PASSED  \] *//')"
        else
            echo "FAILED: ${names[$index]} (log: ${logs[$index]})"
            cat "${logs[$index]}"
            status=1
        fi
        ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "${logs[$index]}")
        shard_tests=$((shard_tests + ${ran:-0}))
    done
    return "$status"
}

# all_gtests_ran BUILD CTEST_ARGS...: whether the shards ran as many tests as CTest knows of GoogleTest tests
# with CTEST_ARGS (its label and exclusion options), so that a suite missing from a stage's list of binaries
# fails the stage instead of going untested.
all_gtests_ran() {
    local build=$1 known
    shift
    known=$(ctest --test-dir "$build" -N "$@" -R "$gtest_names" | sed -n 's/^Total Tests: //p')
    if [ "${known:-0}" -ne "$shard_tests" ]; then
        echo "FAILED: the shards ran $shard_tests GoogleTest tests, CTest knows $known: a suite is missing from the list"
        return 1
    fi
    echo "ok: the shards ran all $known GoogleTest tests that CTest knows"
}
