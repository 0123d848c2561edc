// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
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

/// Who the users and groups of the host are: the system's own, or those of the passwd and group files
/// under a root folder (as useradd --root makes them), for the tests.
class Accounts {
public:
    explicit Accounts(std::string root = "");
    /// The name of user uid, "" when there is none.
    std::string userName(uid_t uid) const;
    /// The name of group gid, "" when there is none.
    std::string groupName(gid_t gid) const;
    /// 'name' in quotes, or the number when the user has no name.
    std::string userLabel(uid_t uid) const;
    std::string groupLabel(gid_t gid) const;
    /// The group among sudo, admin and wheel that user uid is in, "" when none: such a user can become root.
    std::string adminGroupOf(uid_t uid) const;

private:
    std::string Root;  ///< "" for the system's accounts
};

/// Findings, for the file as a whole, about the settings file at path (its symbolic links followed) and
/// the folders on the way to it; when daemonPath leads to the same file, about the way from there too.
std::vector<Finding> checkSettingsOwnership(const std::string& path, const std::string& daemonPath,
                                            const Accounts& accounts = Accounts());

/// Findings, on line, about what one simple command of key would start. words are its words as the shell
/// splits them, program first, wrappers already taken off: the program by its path or as found on
/// searchPath; when the program is a shell or script interpreter (sh, bash, python3, ...) or ".", also
/// the script it is given by a path; and for a program found on searchPath, the folders that searchPath
/// names before the one it was found in, where another program of that name would be found first. named
/// holds the paths that earlier findings of the same entry named, which are not named again.
std::vector<Finding> checkCommandOwnership(const std::string& key, std::size_t line,
                                           const std::vector<std::string>& words, const std::string& searchPath,
                                           std::set<std::string>& named, const Accounts& accounts = Accounts());

/// Findings, on line, about who besides root could change file or a folder or link on the way to it; role
/// follows the file's description (", which 'x' sources, for BAT_LOW").
std::vector<Finding> checkFileOwnership(std::size_t line, const std::string& file, const std::string& role,
                                        std::set<std::string>& named, const Accounts& accounts = Accounts());

/// Where the script or command line that words hand to a shell, an interpreter or "." stands among them.
struct ScriptArgument {
    std::size_t index;   ///< npos when there is none: no script, or a command given inline (python3 -c)
    bool commandString;  ///< a shell's -c: the word is a command line, not a file
};

/// The script argument of words, program first.
ScriptArgument scriptArgumentOf(const std::vector<std::string>& words);

/// Whether program names a POSIX-like shell (sh, dash, bash, ...), which reads "." and "source".
bool isShellName(const std::string& program);

/// The file that the shell runs for program: program itself when it holds a "/", otherwise the first
/// executable file of that name in the folders of searchPath; "" when there is none.
std::string locateProgram(const std::string& program, const std::string& searchPath);

}  // namespace koraxctl
