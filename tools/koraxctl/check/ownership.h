// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "settingscheck.h"

// Who besides root could change what the daemon reads or runs. The daemon runs as root and hands its
// commands to the shell, so whoever can change the settings file, a program that they name, or a folder on
// the way to either can run anything as root. Each such file or folder is an error, as OpenSSH's
// StrictModes and sudo treat their own files: it must belong to root and be writable by nobody else.
//
// A folder with the sticky bit set (such as /tmp) counts as not writable by group and others: there, only
// root and the owner of an entry may rename or remove that entry, and each entry on the way is itself held
// to belong to root (a symbolic link too, which in a folder without the sticky bit nobody can change).
namespace koraxctl {

/// Findings, for the file as a whole, about the settings file at path (its symbolic links followed) and
/// the folders on the way to it; when daemonPath leads to the same file, about the way from there too.
std::vector<Finding> checkSettingsOwnership(const std::string& path, const std::string& daemonPath);

/// Findings, on line, about what the command of key would start. words are its first words as the shell
/// splits them, program first: the program by its path or as found on searchPath; when the program is a
/// shell or script interpreter (sh, bash, python3, ...) or ".", also the script it is given by a path;
/// and for a program found on searchPath, the folders that searchPath names before the one it was found
/// in, where another program of that name would be found first.
std::vector<Finding> checkCommandOwnership(const std::string& key, std::size_t line,
                                           const std::vector<std::string>& words, const std::string& searchPath);

/// The file that the shell runs for program: program itself when it holds a "/", otherwise the first
/// executable file of that name in the folders of searchPath; "" when there is none.
std::string locateProgram(const std::string& program, const std::string& searchPath);

}  // namespace koraxctl
