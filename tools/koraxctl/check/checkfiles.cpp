// SPDX-License-Identifier: MIT
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "checkcontext.h"
#include "nutstatusfile.h"
#include "ownership.h"
#include "trustedfolder.h"

// The files: the Logfile and the NutStatusFile, which the daemon must be able to write.
namespace koraxctl {

namespace {

// Whether the daemon could write where this user cannot: only a check run as root knows for sure.
Severity writeSeverity(const CheckContext& check) { return check.Host.asRoot ? Severity::Error : Severity::Warning; }
std::string writeWho(const CheckContext& check)
{
    return check.Host.asRoot ? "" : " by this user (the daemon runs as root)";
}

// Whether the user nut (nullptr: a user who is neither owner nor in the group) may pass through.
bool searchableBy(const struct stat& info, const struct passwd* nut)
{
    if (nut && info.st_uid == nut->pw_uid) return (info.st_mode & S_IXUSR) != 0;
    if (nut && info.st_gid == nut->pw_gid) return (info.st_mode & S_IXGRP) != 0;
    return (info.st_mode & S_IXOTH) != 0;
}

}  // namespace

namespace {

// Whether the folder of the file that entry names is there and is a folder; a finding, ending in
// consequence, when it is not.
bool folderIsThere(CheckContext& check, const SettingsEntry& entry, const std::string& folder,
                   const std::string& consequence)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        check.Found.fail(entry.line, "the folder " + quoted(folder) + " of the " + entry.key + " cannot be reached (" +
                                         std::strerror(errno) + "): " + consequence);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        check.Found.fail(entry.line, quoted(folder) + " is not a folder: " + consequence);
        return false;
    }
    return true;
}

}  // namespace

void checkLogfile(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("Logfile");
    if (!entry) {
        check.Found.warn(0, "no Logfile: the daemon writes no log, neither state lines nor the shutdown entry");
        return;
    }
    const std::string& path = entry->value;
    if (path.empty()) {
        check.Found.warn(entry->line,
                         "Logfile is empty: the daemon writes no log, neither state lines nor the "
                         "shutdown entry");
        return;
    }
    if (trimBlanks(path) != path)
        check.Found.warn(entry->line,
                         "the Logfile path " + quoted(path) + " has blanks at an end; they are part of it");
    if (path[0] != '/') {
        check.Found.warn(entry->line, "the Logfile path " + quoted(path) +
                                          " is relative: the log goes to the daemon's working directory");
        return;
    }
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    if (!folderIsThere(check, *entry, folder, "every log line is lost")) return;
    // As logrotate refuses such a folder: its other users could point the log at any file through a link.
    const TrustedFolder way(folder, 0);
    if (!way.whyUnsafe().empty())
        check.Found.fail(entry->line,
                         "the folder of the Logfile is not root's alone: " + way.whyUnsafe() +
                             ": another user could point the log at any file through a link (the daemon follows no "
                             "link there)");
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            check.Found.fail(entry->line, "the Logfile " + quoted(path) + " is a folder: every log line is lost");
        } else if (::access(path.c_str(), W_OK) != 0) {
            check.Found.add(entry->line, writeSeverity(check),
                            "the Logfile " + quoted(path) + " cannot be written" + writeWho(check) + " (" +
                                std::strerror(errno) + "): every log line is lost");
        }
    } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        check.Found.add(entry->line, writeSeverity(check),
                        "the folder " + quoted(folder) + " of the Logfile cannot be written" + writeWho(check) + " (" +
                            std::strerror(errno) + "): every log line is lost");
    }
}

// The file that NUT's dummy-ups driver serves: the daemon must be able to write it, and the driver,
// which runs as user nut, to read it.
void checkNutStatusFile(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("NutStatusFile");
    if (!entry || entry->value.empty()) return;
    const std::string& path = entry->value;
    const std::string what = "the NutStatusFile " + quoted(path);
    if (trimBlanks(path) != path) check.Found.warn(entry->line, what + " has blanks at an end; they are part of it");
    if (path[0] != '/') {
        check.Found.fail(entry->line, what + " is relative: NUT's driver needs the whole path");
        return;
    }
    if (path.back() == '/') {
        check.Found.fail(entry->line, what + " names a folder, not a file");
        return;
    }
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path.size() >= PATH_MAX) {
        check.Found.fail(entry->line, what + " is " + std::to_string(path.size()) + " bytes long, more than the " +
                                          std::to_string(PATH_MAX - 1) +
                                          " that a path may have: NUT is never told the status");
        return;
    }
    if (name.size() > NutStatusFile::MaxNameLength) {
        check.Found.fail(entry->line, "the name of the NutStatusFile is " + std::to_string(name.size()) +
                                          " bytes long; the daemon's temporary file beside it is 7 bytes longer, and "
                                          "a name may have at most " +
                                          std::to_string(NAME_MAX) + ": NUT is never told the status");
        return;
    }
    const std::string runtime = std::string(DaemonRuntimeFolder) + "/";
    if (path.compare(0, runtime.size(), runtime) != 0)
        check.Found.warn(entry->line, what + " is outside " + DaemonRuntimeFolder +
                                          ", which is removed when the daemon stops: NUT goes on serving a stopped "
                                          "daemon's status as if it were fresh");
    // systemd makes the unit's runtime folder when it starts the daemon, and removes it after.
    if (folder == DaemonRuntimeFolder && ::access(folder.c_str(), F_OK) != 0) return;
    if (!folderIsThere(check, *entry, folder, "NUT is never told the status")) return;
    const TrustedFolder way(folder, 0);
    if (!way.whyUnsafe().empty()) {
        check.Found.fail(entry->line, "the folder of the NutStatusFile is not root's alone: " + way.whyUnsafe() +
                                          ": the daemon writes no file there, and NUT says \"Driver not "
                                          "connected\"");
        return;
    }
    struct stat info;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        check.Found.add(entry->line, writeSeverity(check),
                        "the folder " + quoted(folder) + " of the NutStatusFile cannot be written" + writeWho(check) +
                            " (" + std::strerror(errno) + "): NUT is never told the status");
        return;
    }
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        check.Found.fail(entry->line, what + " is a folder: NUT is never told the status");
        return;
    }
    // Every folder on the way must let NUT's user through.
    const struct passwd* nut = ::getpwnam("nut");
    for (std::string above = folder;; above = above.substr(0, std::max<std::size_t>(above.rfind('/'), 1))) {
        if (::stat(above.c_str(), &info) == 0 && !searchableBy(info, nut)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            check.Found.fail(entry->line, "the folder " + quoted(above) + " (mode " + mode +
                                              ") keeps NUT's driver, which runs as user nut, from reading " +
                                              quoted(path));
            return;
        }
        if (above == "/") break;
    }
}

}  // namespace koraxctl
