// SPDX-License-Identifier: MIT
#include "recordingshell.h"

#include "shell.h"

namespace sim {

RecordingShell& RecordingShell::instance()
{
    static RecordingShell shell;
    return shell;
}

void RecordingShell::reset()
{
    commands.clear();
    result = 0;
    onRun = nullptr;
    syntaxChecks.clear();
    syntaxResult = 0;
    resultOf = nullptr;
    syntaxResultOf = nullptr;
}

}  // namespace sim

int runShell(const std::string& command)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.commands.push_back(command);
    if (shell.onRun) shell.onRun(command);
    return shell.resultOf ? shell.resultOf(command) : shell.result;
}

int checkShellSyntax(const std::string& command)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.syntaxChecks.push_back(command);
    return shell.syntaxResultOf ? shell.syntaxResultOf(command) : shell.syntaxResult;
}
