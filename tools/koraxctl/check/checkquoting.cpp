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

namespace {

// A part of a value that the reader took out of double quotes: what they held, where in the raw value.
struct QuotedPart {
    std::size_t begin, end;  // the opening quote and just after the closing one
    std::string held;        // as the reader keeps it
};

// The double-quoted parts of raw, the text after "=" on one line, as the reader reads them.
std::vector<QuotedPart> quotedParts(const std::string& raw)
{
    std::vector<QuotedPart> parts;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] != '"') continue;
        QuotedPart part{at, std::string::npos, ""};
        for (++at; at < raw.size() && raw[at] != '"'; ++at) {
            if (raw[at] == '\\') {
                // The reader drops the backslash, and a second one too; it keeps what follows.
                while (at < raw.size() && raw[at] == '\\') ++at;
                if (at >= raw.size()) break;
            }
            if (raw[at] != '\r') part.held += raw[at];
        }
        if (at >= raw.size()) break;  // never closed: reported as such
        part.end = at + 1;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

void checkRemovedQuotes(CheckContext& check, const std::string& key, bool appended)
{
    const SettingsEntry* entry = check.entryOf(key);
    if (!entry || entry->value.find('\n') != std::string::npos || entry->line > check.RawLines.size()) return;
    const std::string& rawLine = check.RawLines[entry->line - 1];
    const std::size_t equals = rawLine.find('=');
    if (equals == std::string::npos) return;
    const std::string raw = rawLine.substr(equals + 1);
    const std::vector<QuotedPart> parts = quotedParts(raw);
    std::string singly = raw, escaped = raw;
    std::vector<std::string> seen;
    bool expands = false;  // a "$" or a backquote, which single quotes would stop
    // From the end, so that the places before stay where they are.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        const std::string& held = part->held;
        const bool whole = trimBlanks(raw.substr(0, part->begin)).empty() && trimBlanks(raw.substr(part->end)).empty();
        std::string shellSees;
        for (const char* special : {">", "<", "|", ";", "&", "$", "`"})
            if (held.find(special) != std::string::npos) shellSees += std::string(shellSees.empty() ? "" : " ") + special;
        // Quotes around the whole value are the reader's, and the words inside are the command's own.
        if (!whole && held.find_first_of(" \t") != std::string::npos)
            shellSees += std::string(shellSees.empty() ? "" : " ") + "blanks";
        if (shellSees.empty()) continue;
        expands = expands || held.find_first_of("$`") != std::string::npos;
        seen.insert(seen.begin(), "\"" + showInvisible(held) + "\" (" + shellSees + ")");
        const std::string rawPart = raw.substr(part->begin + 1, part->end - part->begin - 2);
        singly.replace(part->begin, part->end - part->begin, "'" + held + "'");
        escaped.replace(part->begin, part->end - part->begin, "\\\"" + rawPart + "\\\"");
    }
    if (seen.empty()) return;
    std::string list;
    for (const std::string& one : seen) list += (list.empty() ? "" : ", ") + one;
    const std::string fix = expands ? "keep them the shell's quotes with a backslash inside a quoted value: " +
                                          quoted(key + "=\"" + trimBlanks(escaped) + "\"")
                                    : "quote it with single quotes, which pass through: " +
                                          quoted(key + "=" + trimBlanks(singly));
    check.Found.fail(entry->line, key + ": the reader removes the double quotes of " + list +
                                      ", so the shell gets " + quoted(entry->value + (appended ? " &" : "")) +
                                      " and reads what they held as shell code; " + fix);
}

}  // namespace koraxctl
