// SPDX-License-Identifier: MIT
// The real shell, for the daemon built against the simulated board, behind the host guard (hostguard.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostguard.h"
#include "shell.h"
#include "shellprobe.h"

int runShell(const std::string& command)
{
    const std::string refusal = sim::hostGuardRefusal(command, std::getenv("PATH"));
    if (!refusal.empty()) {
        std::fprintf(stderr, "guarded shell: refused \"%s\": %s is not a test stand-in\n", command.c_str(),
                     refusal.c_str());
        return 127 << 8;
    }
    return std::system(command.c_str());
}

// A shell run with -n reads and runs nothing, so the syntax probe needs no guard.
int checkShellSyntax(const std::string& command) { return std::system(shellSyntaxCheckLine(command).c_str()); }
