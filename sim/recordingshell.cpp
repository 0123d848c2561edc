// SPDX-License-Identifier: MIT
#include "recordingshell.h"

#include "shell.h"

namespace sim {

RecordingShell& RecordingShell::instance()
{
    // One shell per process, built on first use; what it records lasts across tests until reset().
    static RecordingShell shell;
    return shell;
}

// Clears the hooks too, so one test's resultOf or stillRunning cannot answer for the next.
void RecordingShell::reset()
{
    commands.clear();
    result = 0;
    onRun = nullptr;
    syntaxChecks.clear();
    syntaxResult = 0;
    resultOf = nullptr;
    syntaxResultOf = nullptr;
    started.clear();
    stillRunning = nullptr;
}

}  // namespace sim

int runShell(const std::string& command)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.commands.push_back(command);
    // The hook runs after the command is recorded, so it already finds it in commands.
    if (shell.onRun) shell.onRun(command);
    return shell.resultOf ? shell.resultOf(command) : shell.result;
}

// A started command is also a command run: both lists hold it, so that tests of the order see it in place.
long startShell(const std::string& command)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.commands.push_back(command);
    shell.started.push_back(command);
    if (shell.onRun) shell.onRun(command);
    // Handles are 1-based positions in started: the first start gives 1, found at index 0 by
    // shellEnded().
    return static_cast<long>(shell.started.size());
}

bool shellEnded(long handle, int& status)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    // Zero, negative or never-issued handles count as ended, with status -1.
    if (handle <= 0 || static_cast<std::size_t>(handle) > shell.started.size()) {
        status = -1;
        return true;
    }
    const std::string& command = shell.started[static_cast<std::size_t>(handle) - 1];
    if (shell.stillRunning && shell.stillRunning(command)) return false;
    // The status is worked out on every call, so asking again after the end gives true again.
    status = shell.resultOf ? shell.resultOf(command) : shell.result;
    return true;
}

int checkShellSyntax(const std::string& command)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.syntaxChecks.push_back(command);
    return shell.syntaxResultOf ? shell.syntaxResultOf(command) : shell.syntaxResult;
}
