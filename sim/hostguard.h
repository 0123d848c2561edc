// SPDX-License-Identifier: MIT
// The guard of the daemon built against the simulated board: tests run as root, so a command that would
// stop the host ("init 0", "shutdown", "poweroff", ...) may run only when PATH resolves it to a stand-in
// outside the system's folders.
#pragma once

#include <string>

namespace sim {

// Why command must not run under this PATH (the program, or the file that PATH resolves it to), or "" when
// it may. path is the value of PATH, or nullptr when it is unset.
std::string hostGuardRefusal(const std::string& command, const char* path);

}  // namespace sim
