// SPDX-License-Identifier: MIT
#include <algorithm>
#include <sstream>

#include "checkcontext.h"

// Quotes and line ends: lines that end in CR only, a lone CR, a byte-order mark before the first key, values
// that run over lines inside double quotes, and a double quote that is never closed.
namespace koraxctl {

std::string withoutByteOrderMark(const std::string& key)
{
    return key.rfind(ByteOrderMark, 0) == 0 ? key.substr(ByteOrderMark.size()) : key;
}

// Whether the reader is still inside a quoted value at the end of bytes: a probe entry appended after a
// line feed is then swallowed too. The reader itself decides, not a copy of its rules.
bool endsInsideQuotes(const std::string& bytes)
{
    const std::string probe = "\x01probe";
    std::vector<SettingsEntry> entries;
    CConfigReader::parse(bytes + "\n" + probe + "=\n", &entries);
    return entries.empty() || entries.back().key != probe;
}

void checkLineEnds(CheckContext& check)
{
    const bool anyLineFeed = check.Bytes.find('\n') != std::string::npos;
    std::size_t lastReported = 0;
    for (std::size_t at = 0; at < check.Bytes.size(); ++at) {
        if (check.Bytes[at] != '\r') continue;
        std::size_t next = at;
        while (next < check.Bytes.size() && check.Bytes[next] == '\r') ++next;
        // A CR before a line feed or at the end of the file does no harm: the reader drops it.
        if (next == check.Bytes.size() || check.Bytes[next] == '\n') {
            at = next;
            continue;
        }
        if (!anyLineFeed) {
            const std::string key = check.Entries.empty() ? std::string() : check.Entries.front().key;
            check.Found.fail(1,
                             "the lines end in CR only: the reader drops carriage returns and sees no line "
                             "end, so the whole file is one entry, key " +
                                 quoted(key));
            return;
        }
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                         check.Bytes.begin(), check.Bytes.begin() + static_cast<long>(at), '\n'));
        if (line != lastReported)
            check.Found.warn(line,
                             "a carriage return without a line feed does not end the line: the reader "
                             "drops it and joins what follows to this line");
        lastReported = line;
        at = next;
    }
}

void checkByteOrderMark(CheckContext& check, const SettingsEntry& first, const std::string& key)
{
    const bool lost = isKnownKey(key) || !nearKnownKey(key).empty();
    check.Found.add(first.line, lost ? Severity::Error : Severity::Warning,
                    "the file begins with a byte-order mark, which becomes part of the first key " + quoted(first.key) +
                        (lost ? ", so the daemon does not see this setting" : ""));
}

void checkLineFeedsInValue(CheckContext& check, const SettingsEntry& entry, bool unclosed)
{
    const std::size_t lineFeeds = static_cast<std::size_t>(std::count(entry.value.begin(), entry.value.end(), '\n'));
    // The known keys whose lines went into the value.
    std::string swallowed;
    std::istringstream lines(entry.value);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::string key = line.substr(0, line.find('='));
        if (line.find('=') != std::string::npos && isKnownKey(key)) swallowed += (swallowed.empty() ? "" : ", ") + key;
    }
    const std::string lost = swallowed.empty() ? "" : "; the lines of " + swallowed + " are lost in it";
    if (unclosed) {
        check.UnclosedKey = entry.key;
        check.Found.fail(entry.line, "a double quote in the value of " + quoted(entry.key) +
                                         " is never closed: the rest of the file, lines " + std::to_string(entry.line) +
                                         " to " + std::to_string(std::max(entry.line, check.RawLines.size())) +
                                         ", goes into this value" + lost);
    } else {
        check.Found.warn(entry.line, "the value of " + quoted(entry.key) + " runs over lines " +
                                         std::to_string(entry.line) + " to " + std::to_string(entry.line + lineFeeds) +
                                         ": a line feed inside double quotes is part of the value" + lost);
    }
}

}  // namespace koraxctl
