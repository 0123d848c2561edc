// SPDX-License-Identifier: MIT
#include "settingscheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cconfigreader.h"
#include "checkcontext.h"
#include "ownership.h"

namespace koraxctl {

const char* const DaemonSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char* const DaemonRuntimeFolder = "/run/koraxmonitor";

const std::vector<std::string>& eventKeys()
{
    static const std::vector<std::string> keys = {"PRI_POW",     "SEC_POW",     "BAT_LOW",    "PRI_POW_OFF",
                                                   "SEC_POW_OFF", "BAT_LOW_OFF", "BOARD_LOST", "BOARD_BACK"};
    return keys;
}

const std::vector<std::string>& knownKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all = {"Logfile", "Sleep", "TurnOffTime", "ShutDownScript"};
        all.insert(all.end(), eventKeys().begin(), eventKeys().end());
        all.push_back("NutStatusFile");
        all.push_back("RestartOnMains");
        return all;
    }();
    return keys;
}

CheckContext::CheckContext(const std::string& bytes, const CheckHost& host) : Bytes(bytes), Host(host)
{
    Table = CConfigReader::parse(bytes, &Entries);
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) RawLines.push_back(line);
}

const SettingsEntry* CheckContext::entryOf(const std::string& key) const
{
    for (const SettingsEntry& entry : Entries)
        if (entry.inserted && entry.key == key) return &entry;
    return nullptr;
}

bool CheckContext::rawLineHasEquals(std::size_t line) const
{
    return line >= 1 && line <= RawLines.size() && RawLines[line - 1].find('=') != std::string::npos;
}

namespace {

// Each entry in turn: the byte-order mark before the first, its key, the line feeds in its value.
void checkEntries(CheckContext& check)
{
    const bool byteOrderMark = check.Bytes.rfind(ByteOrderMark, 0) == 0;
    const bool openQuote = endsInsideQuotes(check.Bytes);
    for (std::size_t i = 0; i < check.Entries.size(); ++i) {
        const SettingsEntry& entry = check.Entries[i];
        const std::string key = withoutByteOrderMark(entry.key);
        if (i == 0 && byteOrderMark) checkByteOrderMark(check, entry, key);
        checkKey(check, entry, key, i == 0 && byteOrderMark);
        if (entry.value.find('\n') != std::string::npos)
            checkLineFeedsInValue(check, entry, openQuote && i + 1 == check.Entries.size());
    }
}

}  // namespace

std::vector<Finding> checkSettings(const std::string& bytes, const CheckHost& host)
{
    CheckContext check(bytes, host);
    checkLineEnds(check);
    checkEntries(check);
    checkSleep(check);
    checkTurnOffTime(check);
    checkRestartOnMains(check);
    checkLogfile(check);
    checkShutDownScript(check);
    for (const std::string& key : eventKeys()) checkEventCommand(check, key);
    checkNutStatusFile(check);
    return check.Found.sorted();
}

namespace {

// Which file the daemon reads, when path is checked: a note when it is that file, an error when the
// daemon's path leads elsewhere or nowhere, since then the file checked is not the one that counts.
Finding daemonsFile(const std::string& path, const std::string& daemonPath)
{
    struct stat checked, read, link;
    const bool linked = ::lstat(daemonPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (::stat(daemonPath.c_str(), &read) != 0) {
        const std::string why = std::strerror(errno);
        return {0, Severity::Error,
                "the daemon reads '" + daemonPath + "', " +
                    (linked ? "a link that leads nowhere (" + why + ")" : "which is not there (" + why + ")") +
                    ": it starts with no settings, and without a TurnOffTime halts the host on its first pass"};
    }
    if (::stat(path.c_str(), &checked) == 0 && checked.st_dev == read.st_dev && checked.st_ino == read.st_ino)
        return {
            0, Severity::Note,
            daemonPath == path ? "the daemon reads this file" : "the daemon reads this file, as '" + daemonPath + "'"};
    if (!linked)
        return {0, Severity::Error,
                "the daemon reads '" + daemonPath +
                    "', a file of its own, not a link to this one (an editor that replaces a file, such as sed -i, "
                    "leaves one): changes made here do not reach the daemon"};
    std::string target = daemonPath;
    if (char* real = ::realpath(daemonPath.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    return {0, Severity::Error,
            "the daemon reads '" + daemonPath + "', a link to '" + target +
                "', not this file: changes made here do not reach the daemon"};
}

}  // namespace

std::vector<Finding> checkSettingsFile(const std::string& path, const std::string& bytes, const CheckHost& host)
{
    std::vector<Finding> findings;
    if (!host.daemonSettingsPath.empty()) findings.push_back(daemonsFile(path, host.daemonSettingsPath));
    for (Finding& finding : checkSettingsOwnership(path, host.daemonSettingsPath, Accounts(host.accountsRoot)))
        findings.push_back(std::move(finding));
    for (Finding& finding : checkSettings(bytes, host)) findings.push_back(std::move(finding));
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

const char* severityName(Severity severity)
{
    return severity == Severity::Error ? "error" : severity == Severity::Warning ? "warning" : "note";
}

int exitStatusOf(const std::vector<Finding>& findings)
{
    int status = 0;
    for (const Finding& finding : findings)
        status = std::max(status, finding.severity == Severity::Error     ? 2
                                  : finding.severity == Severity::Warning ? 1
                                                                          : 0);
    return status;
}

}  // namespace koraxctl
