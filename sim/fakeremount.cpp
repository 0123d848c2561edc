// SPDX-License-Identifier: MIT
// The last stage's remount, for its build against the simulated board: it says what it would do, remounts
// nothing, and answers as for a file system that systemd-shutdown left read-only.
#include <cstdio>

#include "hostremount.h"

int remountWritable(const std::string& folder, bool& remounted)
{
    std::printf("remount read-write %s\n", folder.c_str());
    std::fflush(stdout);
    remounted = true;
    return 0;
}

int remountReadOnly(const std::string& folder)
{
    std::printf("remount read-only %s\n", folder.c_str());
    std::fflush(stdout);
    return 0;
}
