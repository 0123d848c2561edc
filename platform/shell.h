// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// Hands a command line to the shell, as the POSIX system() call does, and returns system()'s result.
/// The daemon links shell_posix.cpp; unit tests link a recording shell that runs nothing.
int runShell(const std::string& command);

/// Starts a command line through the shell ("sh -c") and returns at once, without waiting for it: the
/// handle (the shell's process ID) to ask shellEnded() with, or -1 when no shell could be started.
long startShell(const std::string& command);

/// Whether the command that startShell() started has ended, never waiting for it; once it has, status is
/// its wait status, as system() gives it, and the handle is spent (a later call answers true again).
bool shellEnded(long handle, int& status);

/// Asks the shell whether it can parse command (sh -n, which runs nothing) and, when command starts with a
/// shell script, that script; 0 when it can. Cheap enough for the shutdown sequence only.
int checkShellSyntax(const std::string& command);
