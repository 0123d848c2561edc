// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// A link-time stand-in for the Linux i2c-dev calls, so that the status command's poll can be tested
// without a bus: each call answers what the test set, and every call is recorded.
namespace fakei2c {

struct Answers {
    int open = 3;       ///< the handle, or -1
    int openErrno = 0;  ///< errno for a failed open
    int write = 0;      ///< 0, or -errno
    int read = 0x03;    ///< the byte, or -errno
    std::string device = "/dev/i2c-1";
};

/// What the next calls answer; forgets the calls made so far.
void set(const Answers& answers);

/// Every call since set(), as "open 0x18", "write 3 0x00", "read 3".
const std::vector<std::string>& calls();

}  // namespace fakei2c
