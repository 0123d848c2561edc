// SPDX-License-Identifier: MIT
#pragma once

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no file or bus
/// link opened later takes one of them: the daemon's messages would otherwise be written into it. Called
/// first thing, before anything is opened.
void openMissingStandardStreams();
