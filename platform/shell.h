// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// Hands a command line to the shell, as the POSIX system() call does, and returns system()'s result.
/// The daemon links shell_posix.cpp; unit tests link a recording shell that runs nothing.
int runShell(const std::string& command);

/// Asks the shell whether it can parse command and the shell script that it starts (the questions of
/// shellprobe.h, each a shell's -n, which runs nothing); 0 when it can. Cheap enough for the shutdown
/// sequence only.
int checkShellSyntax(const std::string& command);
