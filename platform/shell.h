// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// Hands a command line to the shell, as the POSIX system() call does, and returns system()'s result.
/// The daemon links shell_posix.cpp; unit tests link a recording shell that runs nothing.
int runShell(const std::string& command);
