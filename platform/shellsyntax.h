// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// The command line that asks the shell, without running anything, whether it can parse command: "sh -n -c"
/// with command quoted, and, when command starts with the path of a shell script (a "#!" line naming sh,
/// dash or bash, or no "#!" line at all), that interpreter's "-n" on the script too. A script whose "#!"
/// line the kernel cannot follow (a CR at its end, a missing interpreter) is left to the run itself, which
/// reports 126 or 127.
std::string shellSyntaxCheckLine(const std::string& command);

/// command in single quotes, as the shell reads it back unchanged.
std::string shellQuoted(const std::string& command);
