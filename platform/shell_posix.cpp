// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "shell.h"
#include "shellprobe.h"

int runShell(const std::string& command) { return std::system(command.c_str()); }

int checkShellSyntax(const std::string& command) { return std::system(shellSyntaxCheckLine(command).c_str()); }
