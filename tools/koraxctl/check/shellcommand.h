// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// A command line split as POSIX sh (dash, the daemon's /bin/sh) would split it, as far as the check needs
// to know what it runs: quotes, backslashes, the operators ; & && || | ( ) and the line feed, braces, the
// assignments and redirections around a command, and the parts whose value only the running shell knows.
namespace koraxctl {

/// One word as the shell reads it.
struct ShellWord {
    std::string text;     ///< as written, quotes and all, for messages
    std::string value;    ///< after quote removal; the shell's own value only when unknown is empty
    std::string unknown;  ///< why only the running shell knows the value ("a variable", ...), or ""
};

/// One simple command: a program and its words, between two operators.
struct SimpleCommand {
    std::vector<ShellWord> words;  ///< after the assignments in front, without redirections
    std::string text;              ///< as written, for messages
    std::string folder;            ///< the working folder that an earlier cd set, "" when not known
    bool noFolder;                 ///< no cd came before, so the shell runs in the daemon's own working folder
};

/// A command given to the shell as a string inside the line: $( ... ) or ` ... `.
struct Substitution {
    std::string text;
    std::string folder;  ///< as for SimpleCommand
    bool noFolder;
};

/// A redirection of a file: > >> >| <> (which write) or < (which reads), and what follows it.
struct Redirection {
    std::string op;
    ShellWord target;
    std::string folder;  ///< the folder that a relative target lies in, as for SimpleCommand
    bool noFolder;
};

/// What the shell makes of a command line.
struct ShellLine {
    std::vector<SimpleCommand> commands;      ///< every simple command, in order, inside groups too
    std::vector<Substitution> substitutions;  ///< the commands whose output becomes a word
    std::vector<Redirection> writes;          ///< the files that the line opens for writing, in order
    std::vector<Redirection> reads;           ///< the files that the line reads with "<", in order
    std::vector<ShellWord> assignments;       ///< every NAME=value in front of a command or alone, in order
    /// The parts of the top-level list that end in ";": an " &" appended to the line leaves them in the
    /// foreground. As written, in order.
    std::vector<std::string> foreground;
    std::string lastPart;               ///< the part of the top-level list after the last ";" or line feed
    std::vector<std::string> unjudged;  ///< constructs whose commands the split does not follow ("a 'case'")
    std::string error;                  ///< the shell's syntax error, "" when there is none
    bool commentHash = false;           ///< an unquoted "#" at the start of a word begins a comment
    bool ampersandGreater = false;      ///< bash's "&>": sh reads "&" (the background) and then ">"
    bool unclosedQuote = false;         ///< a quote that is never closed
};

/// What the shell makes of line.
ShellLine splitShellLine(const std::string& line);

/// path without "." and ".." components and repeated slashes: "/a/./b/../c" is "/a/c".
std::string normalizedPath(const std::string& path);

/// Whether word, with a literal value, is an assignment NAME=value.
bool isAssignment(const std::string& word);

}  // namespace koraxctl
