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
#include "settingskeys.h"

namespace koraxctl {

// The folders, separated by colons and searched in this order, that stand for the daemon's PATH
// when this tool looks up the commands the settings name.
const char* const DaemonSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char* const DaemonRuntimeFolder = "/run/koraxmonitor";

const std::vector<std::string>& eventKeys()
{
    // Built once, on the first call, from the keys whose kind is EventCommand, in the order
    // settingsKeys() lists them; later calls return the same vector.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const SettingsKey& key : settingsKeys())
            if (key.kind == KeyKind::EventCommand) names.push_back(key.name);
        return names;
    }();
    return keys;
}

const std::vector<std::string>& knownKeys()
{
    // Every key name that settingsKeys() lists, whatever its kind, also built only once.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const SettingsKey& key : settingsKeys()) names.push_back(key.name);
        return names;
    }();
    return keys;
}

CheckContext::CheckContext(const std::string& bytes, const CheckHost& host) : Bytes(bytes), Host(host)
{
    // The parser fills Entries through the pointer and returns the table. RawLines keeps the
    // unparsed text so that later checks can look at a line as it was written.
    Table = CConfigReader::parse(bytes, &Entries);
    // getline drops each line feed, so a final line without one still counts as a line, and a
    // trailing line feed adds no empty line.
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) RawLines.push_back(line);
}

const SettingsEntry* CheckContext::entryOf(const std::string& key) const
{
    // Only entries marked inserted count, and the first one with that key wins. The pointer points
    // into Entries and stays valid only while Entries is unchanged.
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
    // rfind with position 0 only matches at the very start, so this tests the bytes for a prefix.
    const bool byteOrderMark = check.Bytes.rfind(ByteOrderMark, 0) == 0;
    const bool openQuote = endsInsideQuotes(check.Bytes);
    for (std::size_t i = 0; i < check.Entries.size(); ++i) {
        const SettingsEntry& entry = check.Entries[i];
        const std::string key = withoutByteOrderMark(entry.key);
        // Only the first entry can carry the byte-order mark, so only its key is checked for one
        // and passed on as having had it.
        if (i == 0 && byteOrderMark) checkByteOrderMark(check, entry, key);
        checkKey(check, entry, key, i == 0 && byteOrderMark);
        // Only the last entry can be the one that the end of the bytes leaves inside open quotes,
        // so the flag holds for it alone.
        if (entry.value.find('\n') != std::string::npos)
            checkLineFeedsInValue(check, entry, openQuote && i + 1 == check.Entries.size());
    }
}

}  // namespace

std::vector<Finding> checkSettings(const std::string& bytes, const CheckHost& host, const std::string& packagedCopy)
{
    // Each check adds to check.Found; their order here does not set the order of the result, which
    // is sorted at the end.
    CheckContext check(bytes, host);
    check.PackagedCopy = packagedCopy;
    checkLineEnds(check);
    checkEntries(check);
    checkSafetyKeys(check);
    checkSleep(check);
    checkTurnOffTime(check);
    checkLowBatteryTurnOffTime(check);
    checkMainsSteadyTime(check);
    checkShutDownGraceTime(check);
    checkRestartOnMains(check);
    checkLogfile(check);
    checkShutDownScript(check);
    checkNulInCommand(check, "ShutDownScript");
    checkRemovedQuotes(check, "ShutDownScript", false);
    for (const std::string& key : eventKeys()) {
        checkEventCommand(check, key);
        checkNulInCommand(check, key);
        checkRemovedQuotes(check, key, true);
    }
    checkNutStatusFile(check);
    return check.Found.sorted();
}

namespace {

bool sameInode(const std::string& a, const std::string& b)
{
    struct stat first, second;
    // Equal device and inode mean both paths reach the same file, through links or hard links;
    // false when either stat fails.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The folder that path lies in.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // For example, '/etc/k.conf' gives '/etc', '/k.conf' gives '/', and 'k.conf' gives '.'.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Which file the daemon reads, when path is checked: a note when it is that file, an error when the
// daemon's path leads elsewhere or nowhere, since then the file checked is not the one that counts. For a
// draft (daemons false), where the daemon reads is a note.
Finding daemonsFile(const std::string& path, const std::string& daemonPath, bool daemons)
{
    struct stat checked, read, link;
    // lstat looks at daemonPath itself to tell whether it is a symbolic link, while stat below
    // follows it.
    const bool linked = ::lstat(daemonPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (::stat(daemonPath.c_str(), &read) != 0) {
        // errno is read at once, before the stat of the folder can overwrite it.
        const std::string why = std::strerror(errno);
        struct stat folder;
        // No folder for it: the package is not installed here, and nothing reads any file.
        if (!daemons || (!linked && ::stat(folderOf(daemonPath).c_str(), &folder) != 0))
            return {0, Severity::Note,
                    "the daemon reads '" + daemonPath + "', which is not there (" + why +
                        (daemons ? "): the package is not installed on this host" : "), not this file")};
        // The file is missing while its folder exists, or daemonPath is a link whose target is
        // missing.
        return {0, Severity::Error,
                "the daemon reads '" + daemonPath + "', " +
                    (linked ? "a link that leads nowhere (" + why + ")" : "which is not there (" + why + ")") +
                    ": it starts with no settings, and without a TurnOffTime halts the host on its first pass"};
    }
    // Where the path leads to a FIFO or the like, the daemon reads no settings at all.
    const std::string refused = notSettingsFile(read.st_mode, static_cast<long long>(read.st_size));
    // notSettingsFile gives "" for a file the daemon can read as settings, and otherwise the
    // reason why it cannot.
    if (!refused.empty())
        return {0, daemons ? Severity::Error : Severity::Note,
                "the daemon reads '" + daemonPath + "', and " + refused +
                    ": it reads it as missing, starts with no settings, and without a TurnOffTime halts the host on "
                    "its first pass" +
                    (daemons ? "" : "; not this file")};
    if (!daemons) return {0, Severity::Note, "the daemon reads '" + daemonPath + "', not this file"};
    // Matching device and inode means that path and daemonPath are one file, even when they are
    // reached by different names.
    if (::stat(path.c_str(), &checked) == 0 && checked.st_dev == read.st_dev && checked.st_ino == read.st_ino)
        return {
            0, Severity::Note,
            daemonPath == path ? "the daemon reads this file" : "the daemon reads this file, as '" + daemonPath + "'"};
    // A plain file that is not the one checked, such as a copy left behind by an editor that
    // replaces the file.
    if (!linked)
        return {0, Severity::Error,
                "the daemon reads '" + daemonPath +
                    "', a file of its own, not a link to this one (an editor that replaces a file, such as sed -i, "
                    "leaves one): changes made here do not reach the daemon"};
    std::string target = daemonPath;
    // realpath resolves the whole chain of links; when it fails, the message names daemonPath
    // itself.
    if (char* real = ::realpath(daemonPath.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    return {0, Severity::Error,
            "the daemon reads '" + daemonPath + "', a link to '" + target +
                "', not this file: changes made here do not reach the daemon"};
}

}  // namespace

std::string packagedCopyOf(const std::string& path)
{
    struct stat copy;
    const std::string name = path + ".dpkg-dist";
    // For '/etc/k.conf' this is '/etc/k.conf.dpkg-dist', and only when that is a regular file;
    // otherwise "".
    return ::stat(name.c_str(), &copy) == 0 && S_ISREG(copy.st_mode) ? name : "";
}

bool isDaemonsFile(const std::string& path, const CheckHost& host)
{
    // Comparing the strings first avoids stat; matching conffilePath counts even when no
    // daemonSettingsPath is known.
    if (path == host.conffilePath || (!host.daemonSettingsPath.empty() && path == host.daemonSettingsPath))
        return true;
    return !host.daemonSettingsPath.empty() && sameInode(path, host.daemonSettingsPath);
}

std::vector<Finding> checkSettingsFile(const std::string& path, const std::string& bytes, const CheckHost& host)
{
    std::vector<Finding> findings;
    const bool daemons = isDaemonsFile(path, host);
    // With no known path for the daemon's file, this finding is left out.
    if (!host.daemonSettingsPath.empty()) findings.push_back(daemonsFile(path, host.daemonSettingsPath, daemons));
    for (Finding& finding : checkSettingsOwnership(path, host.daemonSettingsPath, Accounts(host.accountsRoot))) {
        // Who may change a draft matters once it is copied to the daemon's file, which is judged then.
        if (!daemons) {
            finding.severity = Severity::Note;
            finding.message += " (a draft: this counts for the daemon's own file)";
        }
        findings.push_back(std::move(finding));
    }
    for (Finding& finding : checkSettings(bytes, host, packagedCopyOf(path))) findings.push_back(std::move(finding));
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

const char* severityName(Severity severity)
{
    // Any severity other than Error or Warning is named "note".
    return severity == Severity::Error ? "error" : severity == Severity::Warning ? "warning" : "note";
}

int exitStatusOf(const std::vector<Finding>& findings)
{
    // The worst severity decides: 2 for any error, 1 for a warning, 0 otherwise; a warning beside
    // notes gives 1, and no findings give 0.
    int status = 0;
    for (const Finding& finding : findings)
        status = std::max(status, finding.severity == Severity::Error     ? 2
                                  : finding.severity == Severity::Warning ? 1
                                                                          : 0);
    return status;
}

}  // namespace koraxctl
