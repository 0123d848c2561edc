// SPDX-License-Identifier: MIT
// Fuzz target for the settings reader: any bytes at all go through CConfigReader::parse, the parser that
// readFile uses, and the result must keep the format's invariants. A broken invariant prints what broke and
// aborts, which libFuzzer (and the replay driver) turn into a saved crashing input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cconfigreader.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "settings reader invariant broken: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

void check(bool ok, const char* what, const std::string& detail = std::string())
{
    if (!ok) fail(what, detail);
}

// What one entry should be, as the harness works it out on its own: the key, and the value in runs that
// were outside or inside double quotes.
struct ExpectedEntry {
    std::string key;
    std::string value;
    std::string quoted;  ///< one mark per byte of value: 'q' when it came from inside quotes, else 'u'
    std::size_t line;
};

// Follows only the quoting of the file: where a key ends, which value bytes lie inside quotes, where an
// entry ends. Kept apart from the reader so that the reader's output can be held against it.
std::vector<ExpectedEntry> expectedEntries(const std::string& bytes)
{
    std::vector<ExpectedEntry> entries;
    ExpectedEntry current{{}, {}, {}, 1};
    bool inKey = true, quoted = false, escaped = false;
    std::size_t line = 1;
    for (const char ch : bytes) {
        if (ch == '\r') continue;
        if (ch == '\n') ++line;
        if (quoted) {
            // A backslash arms the escape, even right after another one; an armed escape takes any byte.
            if (ch == '\\') {
                escaped = true;
            } else if (!escaped && ch == '"') {
                quoted = false;
            } else {
                current.value += ch;
                current.quoted += 'q';
                escaped = false;
            }
        } else if (ch == '\n') {
            entries.push_back(current);
            current = ExpectedEntry{{}, {}, {}, line};
            inKey = true;
        } else if (inKey) {
            if (ch == '=')
                inKey = false;
            else
                current.key += ch;
        } else if (ch == '"') {
            quoted = true;
        } else {
            current.value += ch;
            current.quoted += 'u';
        }
    }
    if (!current.key.empty()) entries.push_back(current);
    return entries;
}

std::string describeEntry(const SettingsEntry& entry)
{
    return "line " + std::to_string(entry.line) + " key '" + entry.key + "' value '" + entry.value + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::vector<SettingsEntry> entries;
    const VarMap table = CConfigReader::parse(bytes, &entries);

    // The same bytes read twice give the same table and the same entries.
    std::vector<SettingsEntry> again;
    check(CConfigReader::parse(bytes, &again) == table, "reading twice gives another table");
    check(again.size() == entries.size(), "reading twice gives another number of entries");
    for (std::size_t i = 0; i < entries.size(); ++i)
        check(again[i].key == entries[i].key && again[i].value == entries[i].value && again[i].line == entries[i].line,
              "reading twice gives another entry", describeEntry(entries[i]));

    // No key holds "=" or a line feed; no carriage return survives anywhere.
    for (const auto& [key, value] : table) {
        check(key.find('=') == std::string::npos, "a key holds '='", key);
        check(key.find('\n') == std::string::npos, "a key holds a line feed", key);
        check(key.find('\r') == std::string::npos && value.find('\r') == std::string::npos,
              "a carriage return survived", key);
    }

    // The table is the entries with the first definition of each key kept.
    VarMap firstWins;
    for (const SettingsEntry& entry : entries) {
        const bool inserted = firstWins.emplace(entry.key, entry.value).second;
        check(inserted == entry.inserted, "an entry's first-wins mark is wrong", describeEntry(entry));
    }
    check(firstWins == table, "the table is not the first definitions of the entries");

    // The entries are the file's own, value bytes split into the parts outside and inside quotes; the quoted
    // parts never hold a backslash (one inside quotes only makes the next byte literal).
    const std::vector<ExpectedEntry> expected = expectedEntries(bytes);
    check(expected.size() == entries.size(), "wrong number of entries",
          std::to_string(entries.size()) + " instead of " + std::to_string(expected.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& value = entries[i].value;
        if (value.size() == expected[i].quoted.size())
            for (std::size_t at = 0; at < value.size(); ++at)
                check(expected[i].quoted[at] == 'u' || value[at] != '\\', "a quoted part holds a backslash",
                      describeEntry(entries[i]));
        check(entries[i].key == expected[i].key && value == expected[i].value && entries[i].line == expected[i].line,
              "an entry differs from the file", describeEntry(entries[i]));
    }

    // A file without quotes is exactly its lines, each split at its first "=", with carriage returns removed.
    if (bytes.find('"') == std::string::npos) {
        std::vector<std::pair<std::string, std::string>> lines;
        std::size_t start = 0;
        while (start <= bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            const bool last = end == std::string::npos;
            if (last) end = bytes.size();
            std::string text;
            for (std::size_t i = start; i < end; ++i)
                if (bytes[i] != '\r') text += bytes[i];
            const std::size_t equals = text.find('=');
            std::string key = text.substr(0, equals);
            std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
            // The part after the last line feed counts only when it has a key.
            if (!last || !key.empty()) lines.emplace_back(std::move(key), std::move(value));
            if (last) break;
            start = end + 1;
        }
        check(lines.size() == entries.size(), "a file without quotes does not give one entry per line",
              std::to_string(entries.size()) + " instead of " + std::to_string(lines.size()));
        for (std::size_t i = 0; i < entries.size(); ++i)
            check(entries[i].key == lines[i].first && entries[i].value == lines[i].second,
                  "a line without quotes is not split at its first '='", describeEntry(entries[i]));
    }
    return 0;
}
