#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit, end-to-end and koraxctl suites built for the Raspberry Pi's architectures (arm64, armhf) with Debian's
# cross toolchains, run under qemu-user. char is unsigned there, which byte parsing must survive.
# KORAX_CROSS_ARCHS="arm64" limits the run to some of them.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
. "$KORAX_ROOT/scripts/lib/gtest-shards.sh"

archs=${KORAX_CROSS_ARCHS:-arm64 armhf}
declare -A triplet=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
declare -A qemu=([arm64]=qemu-aarch64-static [armhf]=qemu-arm-static)

# Multiarch packages of another architecture need that architecture known to dpkg before apt's update.
for arch in $archs; do need_architecture "$arch"; done
packages=(build-essential cmake qemu-user-static tzdata systemd-journal-remote ccache)
for arch in $archs; do
    packages+=("g++-${triplet[$arch]}" "libi2c-dev:$arch" "zlib1g-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch"
               "libc6:$arch" "libstdc++6:$arch" "libsystemd-dev:$arch" "libacl1-dev:$arch")
done
need_packages "${packages[@]}"
use_ccache

no_smbus_ioctl=LinuxBus.TransactionsOnABadHandleReturnTheNegatedError
# The suites' binaries, and the programs that their tests start.
suites=(tests/unit/unit_tests tests/e2e/e2e_tests tests/koraxctl/koraxctl_tests tests/koraxctl/koraxctl_dash_tests)
programs=(koraxctl koraxmonitor-sim koraxmonitor-laststage-sim)
status=0
for arch in $archs; do
    build=$KORAX_BUILD/cross-$arch
    echo "--- $arch: build in $build"
    # -O2 as the package is built, without debug info, to keep the compile time of the suites down.
    cmake -S "$KORAX_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O2 \
        -DCMAKE_TOOLCHAIN_FILE="$KORAX_ROOT/cmake/toolchains/${triplet[$arch]}.cmake" >/dev/null
    targets=()
    for binary in "${suites[@]}" "${programs[@]}"; do targets+=(--target "$(basename "$binary")"); done
    cmake --build "$build" -j2 "${targets[@]}"
    # The daemon under test is a binary of the target too; the harness starts it through this launcher.
    # qemu-user 7.2 answers the I2C_SMBUS ioctl with ENOSYS whatever the handle, so the test of the
    # errors that the kernel gives on a bad handle cannot run here.
    echo "SKIPPED ($arch, qemu-user): $no_smbus_ioctl"
    export KORAX_TEST_LAUNCHER="$(command -v "${qemu[$arch]}")"
    # The GoogleTest suites in three processes each (see gtest-shards.sh), the other tests of the same labels
    # by CTest.
    start=$SECONDS
    run_gtest_shards "$build" 3 "-$no_smbus_ioctl" "${suites[@]}" || status=1
    all_gtests_ran "$build" -L '^(unit|e2e|koraxctl)$' -E "^$no_smbus_ioctl\$" || status=1
    ctest --test-dir "$build" --output-on-failure -j2 -L '^(unit|e2e|koraxctl)$' -E "$gtest_names" || status=1
    echo "--- $arch: the suites ran in $((SECONDS - start)) s"
    unset KORAX_TEST_LAUNCHER
done
exit $status
