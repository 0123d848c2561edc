// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shellprobe.h"

// The check of a settings file: what the daemon's reader makes of its bytes, and every trap in it that
// would fail in silence.
namespace koraxctl {

/// How bad a finding is: a note tells what the daemon will do and is no fault, a warning may be what the
/// user meant, an error keeps the daemon from doing what the file seems to say.
enum class Severity { Note, Warning, Error };

/// One thing the check found.
struct Finding {
    std::size_t line;  ///< line on which the entry began, from 1; 0 for the file as a whole (a missing key)
    Severity severity;
    std::string message;
};

/// What the check needs to know about the host it judges commands and paths on.
struct CheckHost {
    std::string searchPath;  ///< the PATH with which the daemon's shell looks programs up
    bool asRoot;             ///< the check runs as root, like the daemon: what it cannot write, the daemon cannot
    std::string daemonSettingsPath;   ///< the path that the daemon reads its settings from; "" checks no link
    std::string accountsRoot;         ///< where etc/passwd and etc/group are, for the tests; "" for the system's
    std::string shell = SystemShell;  ///< the shell that system() hands the commands to, which reads "." files
    /// The file that the package installs for the owner to edit, which the daemon's path leads to.
    std::string conffilePath = "/etc/koraxmonitor/config.korax";
};

/// The PATH that systemd gives a service whose unit sets none, as ours does, and so the daemon's shell.
extern const char* const DaemonSearchPath;

/// The folder that systemd makes for the daemon while it runs (RuntimeDirectory), where the NUT status file
/// is kept.
extern const char* const DaemonRuntimeFolder;

/// The keys that the daemon reads, from the core's table of keys, in the order that config.korax(5) lists them.
const std::vector<std::string>& knownKeys();
/// The keys of the event commands, which the daemon starts with " &" appended, in the table's order.
const std::vector<std::string>& eventKeys();

/// Every finding for the bytes of a settings file, ordered by line (those for the whole file first).
/// packagedCopy, when not "", is the packaged settings beside the file (dpkg's FILE.dpkg-dist), which the
/// findings of a missing safety key point to.
std::vector<Finding> checkSettings(const std::string& bytes, const CheckHost& host,
                                   const std::string& packagedCopy = "");

/// Whether path is the daemon's file: the conffile, the daemon's path, or a file that the daemon's path leads
/// to. Any other file is a draft, whose place is not the daemon's concern.
bool isDaemonsFile(const std::string& path, const CheckHost& host);

/// The packaged settings that dpkg keeps beside path when it keeps the file as edited (path.dpkg-dist), or ""
/// when there is none.
std::string packagedCopyOf(const std::string& path);

/// Every finding for the settings file at path, whose bytes are given: those of checkSettings, who besides
/// root could change the file, the programs it names or a folder on the way to them, and which file the
/// daemon's path leads to (an error only for the daemon's file; for a draft, these and its place are notes).
std::vector<Finding> checkSettingsFile(const std::string& path, const std::string& bytes, const CheckHost& host);

/// The word for a severity in the compilers' form: "note", "warning", "error".
const char* severityName(Severity severity);

/// The exit status for a list of findings: 0 for none or notes only, 1 for warnings, 2 when there is an error.
int exitStatusOf(const std::vector<Finding>& findings);

/// bytes with the invisible ones made visible: <SP> for spaces at either end, <TAB>, <CR>, <LF>, <BOM> for a
/// UTF-8 byte-order mark, <xNN> for other control bytes and for bytes that are not UTF-8.
std::string showInvisible(const std::string& bytes);

}  // namespace koraxctl
