#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The production daemon, installed, under qemu against the kernel's i2c-stub: tests/vm/run.sh.
set -euo pipefail
. "$KORAX_ROOT/scripts/lib/apt.sh"
need_packages build-essential cmake libi2c-dev zlib1g-dev qemu-system-x86 busybox-static i2c-tools cpio dash
exec "$KORAX_ROOT/tests/vm/run.sh"
