// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// The last stage's one write, when systemd-shutdown has made every file system read-only: the file system
/// that holds folder is made writable for a moment, and read-only again. The last stage links
/// hostremount_linux.cpp (mount(2) with MS_REMOUNT); its build against the simulated board links
/// sim/fakeremount.cpp, which only says what it would do, so that no test remounts anything.

/// Makes the file system that holds folder writable. 0 when it is; remounted tells whether it was read-only
/// and was remounted (and so must be made read-only again). Otherwise the OS error.
int remountWritable(const std::string& folder, bool& remounted);

/// Makes the file system that holds folder read-only again, keeping its other mount flags. 0, or the OS error.
int remountReadOnly(const std::string& folder);
