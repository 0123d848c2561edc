// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cctype>

#include "checkcontext.h"
#include "settingskeys.h"

// The keys: known ones, near misses (another case, blanks or quotes around them, one byte off), lines
// without a key or without "=", and keys given again.
namespace koraxctl {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// key without the blanks and double quotes around it: in a key both are ordinary bytes.
std::string trimBlanksAndQuotes(const std::string& key)
{
    const std::size_t first = key.find_first_not_of(" \t\"");
    if (first == std::string::npos) return "";
    return key.substr(first, key.find_last_not_of(" \t\"") - first + 1);
}

// Whether a becomes b by inserting, dropping or changing one byte.
bool oneEditApart(const std::string& a, const std::string& b)
{
    if (a.size() > b.size()) return oneEditApart(b, a);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (i == a.size()) return a.size() != b.size();
    // The rest must agree once the differing byte is skipped in b (a dropped byte) or in both (a changed one).
    const std::size_t skip = a.size() == b.size() ? 1 : 0;
    return a.compare(i + skip, std::string::npos, b, i + 1, std::string::npos) == 0;
}

// The known key that key misspells by one byte (PRI_POW_OF for PRI_POW_OFF), or "".
std::string misspeltKnownKey(const std::string& key)
{
    for (const std::string& known : knownKeys())
        if (oneEditApart(key, known)) return known;
    return "";
}

void duplicate(CheckContext& check, const SettingsEntry& entry)
{
    const SettingsEntry* first = check.entryOf(entry.key);
    check.Found.warn(entry.line, quoted(entry.key) + " is given again: the first, on line " +
                                     std::to_string(first ? first->line : 0) + ", wins and this one is ignored");
}

}  // namespace

bool isKnownKey(const std::string& key)
{
    const auto& keys = knownKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string nearKnownKey(const std::string& key)
{
    const std::string trimmed = trimBlanksAndQuotes(key);
    for (const std::string& known : knownKeys())
        if (equalsIgnoringCase(trimmed, known)) return known;
    return "";
}

void checkKey(CheckContext& check, const SettingsEntry& entry, const std::string& key, bool markedKey)
{
    if (trimBlanks(key).empty()) {
        if (!entry.value.empty())
            check.Found.warn(entry.line, "no key before \"=\": the value " + quoted(entry.value) + " is ignored");
        return;
    }
    if (isKnownKey(key)) {
        if (!entry.inserted && !markedKey) duplicate(check, entry);
        return;
    }
    const std::string near = nearKnownKey(key);
    const bool comment = trimBlanks(key)[0] == '#';
    if (!near.empty()) {
        if (!markedKey) {
            const std::string trimmed = trimBlanksAndQuotes(key);
            const char* why = trimmed != key ? (trimBlanks(key) != key ? ": blanks around a key become part of it"
                                                                       : ": quotes around a key become part of it")
                                             : ": keys are case-sensitive";
            check.Found.fail(entry.line, "the key " + quoted(entry.key) + " is not " + quoted(near) + why +
                                             ", so the daemon ignores this line");
        }
    } else if (!check.rawLineHasEquals(entry.line)) {
        check.Found.warn(entry.line, std::string("no \"=\" on this line: it is read as the key ") + quoted(entry.key) +
                                         " with an empty value" + (comment ? " (there is no comment syntax)" : ""));
    } else {
        const std::string misspelt = misspeltKnownKey(key);
        check.Found.warn(entry.line, "unknown key " + quoted(entry.key) + ": the daemon ignores it" +
                                         (comment ? " (there is no comment syntax)" : "") +
                                         (misspelt.empty() ? "" : "; did you mean " + quoted(misspelt) + "?"));
    }
    if (!entry.inserted) duplicate(check, entry);
}

void checkSafetyKeys(CheckContext& check)
{
    for (const SafetyKey& key : missingSafetyKeys(check.Table))
        check.Found.warn(
            0, missingKeyMessage(key) +
                   (check.PackagedCopy.empty() ? "" : " (the packaged settings are in " + check.PackagedCopy + ")"));
}

}  // namespace koraxctl
