// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "shell.h"
#include "shellprocess.h"
#include "shellsyntax.h"

int runShell(const std::string& command) { return std::system(command.c_str()); }

long startShell(const std::string& command) { return spawnShell(command); }

bool shellEnded(long handle, int& status) { return reapShell(handle, status); }

// The check line only parses, through sh -n; the result is system()'s wait status, so 0 means the
// command, and its leading script when one is recognised, both parse.
int checkShellSyntax(const std::string& command) { return std::system(shellSyntaxCheckLine(command).c_str()); }
