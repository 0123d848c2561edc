// SPDX-License-Identifier: MIT
#include "settingscheck.h"

#include <algorithm>
#include <sstream>

#include "cconfigreader.h"
#include "checkcontext.h"
#include "ownership.h"

namespace koraxctl {

const char* const DaemonSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char* const DaemonRuntimeFolder = "/run/koraxmonitor";

const std::vector<std::string>& knownKeys()
{
    static const std::vector<std::string> keys = {
        "Logfile",     "Sleep",       "TurnOffTime", "ShutDownScript", "PRI_POW",    "SEC_POW",      "BAT_LOW",
        "PRI_POW_OFF", "SEC_POW_OFF", "BAT_LOW_OFF", "BOARD_LOST",     "BOARD_BACK", "NutStatusFile"};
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

const char* const EventKeys[] = {"PRI_POW",     "SEC_POW",     "BAT_LOW",    "PRI_POW_OFF",
                                 "SEC_POW_OFF", "BAT_LOW_OFF", "BOARD_LOST", "BOARD_BACK"};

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
    checkLogfile(check);
    checkShutDownScript(check);
    for (const char* key : EventKeys) checkEventCommand(check, key);
    checkNutStatusFile(check);
    return check.Found.sorted();
}

std::vector<Finding> checkSettingsFile(const std::string& path, const std::string& bytes, const CheckHost& host)
{
    std::vector<Finding> findings = checkSettingsOwnership(path, host.daemonSettingsPath);
    for (Finding& finding : checkSettings(bytes, host)) findings.push_back(std::move(finding));
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

int exitStatusOf(const std::vector<Finding>& findings)
{
    int status = 0;
    for (const Finding& finding : findings) status = std::max(status, finding.severity == Severity::Error ? 2 : 1);
    return status;
}

}  // namespace koraxctl
