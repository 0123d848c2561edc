// SPDX-License-Identifier: MIT
// The real shell, for the daemon built against the simulated board, behind the host guard (hostguard.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostguard.h"
#include "shell.h"
#include "shellprocess.h"
#include "shellsyntax.h"

namespace {

// Whether the guard lets command run; says why not when it does not.
bool allowed(const std::string& command)
{
    const std::string refusal = sim::hostGuardRefusal(command, std::getenv("PATH"));
    if (refusal.empty()) return true;
    std::fprintf(stderr, "guarded shell: refused \"%s\": %s is not a test stand-in\n", command.c_str(),
                 refusal.c_str());
    return false;
}

}  // namespace

int runShell(const std::string& command) { return allowed(command) ? std::system(command.c_str()) : 127 << 8; }

// A refused command ends as one that the shell did not find.
long startShell(const std::string& command) { return spawnShell(allowed(command) ? command : "exit 127"); }

bool shellEnded(long handle, int& status) { return reapShell(handle, status); }

// sh -n runs nothing, so it needs no guard.
int checkShellSyntax(const std::string& command) { return std::system(shellSyntaxCheckLine(command).c_str()); }
