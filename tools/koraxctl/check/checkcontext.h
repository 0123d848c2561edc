// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cconfigreader.h"
#include "settingscheck.h"
#include "shellcommand.h"
#include "shellverdict.h"

// What the checks of a settings file share, inside koraxctl: the file as the daemon's reader sees it, the
// findings made so far and the helpers for their messages. The checks live in a file per concern, named
// below; settingscheck.cpp runs them in order.
namespace koraxctl {

/// A UTF-8 byte-order mark, which the reader keeps as part of the first key.
inline const std::string ByteOrderMark = "\xEF\xBB\xBF";

/// text in single quotes, its invisible bytes made visible, as the messages show a value.
inline std::string quoted(const std::string& text) { return "'" + showInvisible(text) + "'"; }

/// text without the blanks at either end.
inline std::string trimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// Collects the findings in the order they are made; sorted by line at the end.
class FindingList {
public:
    void note(std::size_t line, std::string message) { add(line, Severity::Note, std::move(message)); }
    void warn(std::size_t line, std::string message) { add(line, Severity::Warning, std::move(message)); }
    void fail(std::size_t line, std::string message) { add(line, Severity::Error, std::move(message)); }
    void add(std::size_t line, Severity severity, std::string message)
    {
        Findings.push_back({line, severity, std::move(message)});
    }
    std::vector<Finding> sorted()
    {
        std::stable_sort(Findings.begin(), Findings.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        return Findings;
    }

private:
    std::vector<Finding> Findings;
};

/// A settings file under check: its bytes, the entries and table that the reader makes of them, its raw
/// lines, and the findings so far.
struct CheckContext {
    CheckContext(const std::string& bytes, const CheckHost& host);

    /// The entry that the table holds for key (the first one), or null.
    const SettingsEntry* entryOf(const std::string& key) const;
    /// Whether the raw line (from 1) holds an "=".
    bool rawLineHasEquals(std::size_t line) const;

    const std::string& Bytes;
    const CheckHost& Host;
    std::vector<SettingsEntry> Entries;
    VarMap Table;
    std::vector<std::string> RawLines;
    FindingList Found;
    std::string UnclosedKey;   ///< the key whose value a quote never closed, if any
    std::string PackagedCopy;  ///< the packaged settings beside the file (FILE.dpkg-dist), or ""
};

// checkkeys.cpp: the keys.

/// Whether key is one that the daemon reads.
bool isKnownKey(const std::string& key);
/// The known key that key nearly is (blanks or quotes around it, another case), or "".
std::string nearKnownKey(const std::string& key);
/// Findings about the key of entry: none, unknown, nearly a known one, given again. key is the entry's key
/// without a byte-order mark; markedKey says that the mark was there and has been reported.
void checkKey(CheckContext& check, const SettingsEntry& entry, const std::string& key, bool markedKey);

// checkquoting.cpp: quotes and line ends.

/// key without the byte-order mark at its start, if any.
std::string withoutByteOrderMark(const std::string& key);
/// Whether the reader is still inside a quoted value at the end of bytes.
bool endsInsideQuotes(const std::string& bytes);
/// Findings about carriage returns: lines that end in CR only, a CR inside a line.
void checkLineEnds(CheckContext& check);
/// The finding for the first entry of a file that begins with a byte-order mark; key is its key without it.
void checkByteOrderMark(CheckContext& check, const SettingsEntry& first, const std::string& key);
/// The finding for a value that runs over lines; unclosed says that its quote is never closed.
void checkLineFeedsInValue(CheckContext& check, const SettingsEntry& entry, bool unclosed);
/// The finding for the command of key whose double quotes, which the reader removes, held what the shell now
/// reads as code (an operator, a "$", blanks inside a word); appended says the daemon appends " &".
void checkRemovedQuotes(CheckContext& check, const std::string& key, bool appended);

// checknumbers.cpp: the numbers, as atoi and atof read them.

/// Findings about Sleep, the pause between passes and the seconds counted down per pass.
void checkSleep(CheckContext& check);
/// Findings about TurnOffTime, the seconds on battery before the shutdown sequence.
void checkTurnOffTime(CheckContext& check);
/// Findings about LowBatteryTurnOffTime, the most that is left once the battery is low on battery.
void checkLowBatteryTurnOffTime(CheckContext& check);
/// Findings about MainsSteadyTime, how long mains must stay before the turn-off time is refilled.
void checkMainsSteadyTime(CheckContext& check);
/// Findings about RestartOnMains, the least seconds from the shutdown bytes to a restart on mains.
void checkRestartOnMains(CheckContext& check);
void checkShutDownGraceTime(CheckContext& check);

// checkkeys.cpp, too: the safety keys, which settings edited before they came lack.

/// A warning for each safety key that the file does not hold: what follows, the packaged value to add.
void checkSafetyKeys(CheckContext& check);

// checkfiles.cpp: the files that the daemon writes.

/// Findings about the Logfile: where it is, whether the daemon can write it.
void checkLogfile(CheckContext& check);
/// Findings about the NutStatusFile: the daemon must write it, NUT's driver read it.
void checkNutStatusFile(CheckContext& check);

// checkcommands.cpp: the programs that the commands start, each simple command of a line in turn.

/// Findings about the ShutDownScript: missing, empty, an unclosed quote, what it runs.
void checkShutDownScript(CheckContext& check);
/// Findings about every program and script that the command line of entry would run, as split into
/// line: whether it runs, who could change it, what cannot be judged. firstOnly judges the first simple
/// command alone, for a value whose tail is the rest of the file.
void checkCommands(CheckContext& check, const SettingsEntry& entry, const ShellLine& line, bool firstOnly = false);

/// The shell's verdict on code as the daemon hands it over.
struct ShellRefusal {
    bool asked;        ///< the shell gave a verdict; when not, a warning on the entry says so
    std::string said;  ///< "" when the shell reads the code; else what it said, " (/bin/sh -n: ...)"
    /// Whether the line is to be taken as refused: the shell said so, or (with no verdict) the split did.
    bool refused(bool splitFault) const { return asked ? !said.empty() : splitFault; }
};
ShellRefusal shellRefusal(CheckContext& check, const SettingsEntry& entry, const std::string& code);

/// The finding for bash's "&>" in the command of entry, which sh reads as "&" and an emptying ">".
void checkAmpersandGreater(CheckContext& check, const SettingsEntry& entry, const ShellLine& line);

// checkevents.cpp: the event commands, which the daemon starts with " &" appended.

/// Findings about the command of the event key: what the appended " &" makes of it, what it runs.
void checkEventCommand(CheckContext& check, const std::string& key);
/// The finding for a NUL byte in the command of key: the daemon drops it and what follows it.
void checkNulInCommand(CheckContext& check, const std::string& key);

}  // namespace koraxctl
