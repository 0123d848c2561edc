// SPDX-License-Identifier: MIT
#include "cconfigreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

std::string lookupValue(const VarMap& table, const std::string& key)
{
    const auto found = table.find(key);
    return found == table.end() ? std::string() : found->second;
}

std::string cutAtNul(std::string text)
{
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.erase(nul);
    return text;
}

std::string commandValue(const VarMap& table, const std::string& key) { return cutAtNul(lookupValue(table, key)); }

bool readAll(int fd, std::string& bytes)
{
    // The daemon keeps running for years: a stdio stream's buffer would stay in its heap for nothing.
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

namespace {

// The reader's state while it goes through one file, byte by byte.
class SettingsParser {
public:
    SettingsParser(VarMap& table, std::vector<SettingsEntry>* entries) : Table(table), Entries(entries) {}

    void feed(char ch)
    {
        if (ch == '\r') return;  // dropped everywhere, inside quotes too
        if (IsValue && ch == '\\') {
            EscapeChar = true;
            return;
        }
        if (VarName && !IsValue && ch == '=') {
            VarName = false;
            return;
        }
        if (!IsValue && ch == '\n') {
            endEntry();
            ++Line;
            EntryLine = Line;
            return;
        }
        if (VarName) {
            CurrentVarName += ch;
        } else if (ch != '"' || EscapeChar) {
            CurrentVarValue += ch;
        } else {
            IsValue = !IsValue;
        }
        if (ch == '\n') ++Line;  // a line feed inside quotes belongs to the value
        EscapeChar = false;
    }

    // At the end of the file an entry counts only when it has a key; an open quote keeps what it holds.
    void finish()
    {
        if (!CurrentVarName.empty()) endEntry();
    }

private:
    void endEntry()
    {
        const bool inserted = Table.emplace(CurrentVarName, CurrentVarValue).second;
        if (Entries) Entries->push_back({std::move(CurrentVarName), std::move(CurrentVarValue), EntryLine, inserted});
        VarName = true;
        CurrentVarName.clear();
        CurrentVarValue.clear();
    }

    VarMap& Table;
    std::vector<SettingsEntry>* Entries;
    bool VarName = true;
    bool IsValue = false;
    bool EscapeChar = false;
    std::string CurrentVarName;
    std::string CurrentVarValue;
    std::size_t Line = 1;
    std::size_t EntryLine = 1;
};

}  // namespace

CConfigReader::CConfigReader() = default;
CConfigReader::~CConfigReader() = default;

VarMap CConfigReader::readFile(std::string FileName)
{
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fputs(("Could not open " + FileName + " !Please do something! Just something!\n").c_str(), stdout);
        // The daemon never exits, so a line left in a buffer (stdout to a pipe or a file) would never show.
        std::fflush(stdout);
        return {};
    }
    // A read error ends the file like its end does.
    std::string bytes;
    readAll(fd, bytes);
    ::close(fd);
    return parse(bytes);
}

VarMap CConfigReader::parse(const std::string& bytes, std::vector<SettingsEntry>* entries)
{
    VarMap table;
    SettingsParser parser(table, entries);
    for (const char ch : bytes) parser.feed(ch);
    parser.finish();
    return table;
}
