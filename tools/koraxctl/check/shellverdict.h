// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "shellprobe.h"

// The shell's own verdict on a command line or a script: it is read with "-n", which parses and runs nothing.
// The check's splitter models the shell for what only it can tell; whether the shell reads a line at all is
// asked of the shell itself, with the daemon's own questions (shellprobe.h).
namespace koraxctl {

/// What a shell said when it read a line or a file with -n.
struct ShellVerdict {
    bool asked;           ///< the shell ran and gave a verdict; false when it could not be started or hung
    bool accepted;        ///< it read the whole of it (exit status 0)
    std::string message;  ///< its first line on standard error, or why it gave no verdict
};

/// The verdict of shell (a path, such as "/bin/sh") on code, read as "shell -n -c code", as system() hands
/// code to the shell.
ShellVerdict syntaxOfLine(const std::string& shell, const std::string& code);

/// The verdict of the shell that question names on what it reads.
ShellVerdict syntaxVerdict(const SyntaxQuestion& question);

}  // namespace koraxctl
