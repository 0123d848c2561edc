#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The production daemon, installed, under qemu against the kernel's i2c-stub: tests/vm/run.sh.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"
need_packages build-essential cmake libi2c-dev zlib1g-dev qemu-system-x86 busybox-static i2c-tools cpio dash kmod libsystemd-dev libacl1-dev ccache
use_ccache
exec "$KORAX_ROOT/tests/vm/run.sh"
