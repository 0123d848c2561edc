// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

// Whether the shell can parse a command line, and the shell script that the line starts, asked of the shell
// itself: each question is a shell run with -n, which reads and runs nothing. The daemon's shells run the
// questions of its ShutDownScript as one line before the script (shellSyntaxCheckLine); koraxctl check asks
// the same questions one by one and reports each answer. What no shell can be asked about is left to the
// run: a script in another language, one that cannot run (126, 127), a "#!" line or an option that the
// questions do not follow.

/// The shell to which system() hands a command line.
extern const char* const SystemShell;

/// One question to a shell: the words of a shell run with -n, the shell first by its path.
struct SyntaxQuestion {
    std::vector<std::string> argv;  ///< "/bin/sh -n -c LINE", or "SHELL -n FILE"
    std::string script;             ///< the file that the shell reads, "" when it reads a line
};

/// The question for command as system() hands it over: SystemShell -n -c command.
SyntaxQuestion lineQuestion(const std::string& command);

/// The question for the file script run as a program (by its path), when a shell reads it: its "#!" line
/// names sh, dash or bash, by path or through env (`#!/usr/bin/env bash`, `#!/usr/bin/env -S bash -e`, the
/// name looked up on searchPath as env does), or it has no "#!" line and is no binary, which system()'s shell
/// then reads itself. The options on the "#!" line go along as handedScriptQuestion says. None when it is
/// no shell script, cannot run (not a regular file, not executable, its interpreter missing, a CR on its
/// "#!" line), or its "#!" line is one that only the run can tell (env with options of its own, or a
/// program and options without -S).
std::optional<SyntaxQuestion> scriptQuestion(const std::string& script, const std::string& searchPath);

/// The question for file handed to shell (a path, as `bash -e FILE` runs it) after options, the words
/// between the two: "SHELL OPTIONS -n FILE" (bash with -O extglob too, which a script may turn on only as it
/// runs). The options go along, so that the shell refuses one that the run refuses (dash's -o pipefail);
/// -v and -o verbose, which only print, and "--" stay out. None unless shell is sh, dash or bash, file is
/// a regular file and every option is a short one that the unit knows to keep "-n FILE" a parse of FILE
/// (-e, -u, -x, -eu, -o NAME, ...): not -c (a line, which lineQuestion asks about), -s, -i or -n.
std::optional<SyntaxQuestion> handedScriptQuestion(const std::string& shell, const std::vector<std::string>& options,
                                                   const std::string& file);

/// The questions for command: its lineQuestion, then the question for the script that it starts with, when
/// its first words, plain (no quote, no expansion, no operator), are the path of a script (scriptQuestion)
/// or sh, dash or bash, by name or path, with options and a file (handedScriptQuestion). searchPath is the
/// PATH with which the shell and env find programs.
std::vector<SyntaxQuestion> syntaxQuestions(const std::string& command, const std::string& searchPath);

/// The program that the shell runs for name: name itself when it holds a "/", else the first one on
/// searchPath (an empty folder is the working folder); "" when there is none. A program is an executable
/// file that is not a folder.
std::string programOnPath(const std::string& name, const std::string& searchPath);

/// The questions as one command line, joined by "&&": its status is 0 when the shells read all of them.
std::string syntaxCheckLine(const std::vector<SyntaxQuestion>& questions);

/// The line of syntaxQuestions(command) with the PATH of this process (the shell's own default where it
/// has none): what the daemon's shells run before the ShutDownScript. Its cost is a stat of the script and
/// of the folders of the PATH, a read of 256 bytes, and one or two shells run with -n.
std::string shellSyntaxCheckLine(const std::string& command);

/// command in single quotes, as the shell reads it back unchanged.
std::string shellQuoted(const std::string& command);
