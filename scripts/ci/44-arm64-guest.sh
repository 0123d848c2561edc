#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stage 85's arm64 guest, its kernel and its root file system, made in the cache folder while stage 45 runs
# beside: from an empty cache they take minutes of download and emulated dpkg, and stage 45 spends most of
# its time in NUT's timeouts. With the cache filled it finds them there and ends within seconds. Stage 85,
# run alone, makes them itself.
set -Eeuo pipefail
exec bash "$KORAX_ROOT/scripts/ci/85-arm64-systemd.sh" --prepare
