// SPDX-License-Identifier: MIT
#include "cconfigreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

static_assert(SettingsFileLimit == 1024 * 1024, "the words below say 1 MiB");

std::string notSettingsFile(unsigned mode, long long size)
{
    const char* kind = S_ISREG(mode)    ? nullptr
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    if (kind) return std::string("it is ") + kind + ", not a regular file";
    if (size > static_cast<long long>(SettingsFileLimit))
        return "it is larger than 1 MiB, the most that the daemon reads";
    return "";
}

SettingsFileBytes readSettingsBytes(const std::string& path)
{
    SettingsFileBytes file;
    struct stat opened;
    // A look first, through a descriptor that opens nothing (O_PATH): opening a device can act (a watchdog
    // starts counting), so one that the path leads to is refused unopened.
    const int look = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (look >= 0) {
        const bool judged = ::fstat(look, &opened) == 0;
        ::close(look);
        if (judged && !S_ISREG(opened.st_mode)) {
            file.outcome = SettingsFileBytes::Outcome::NotRegular;
            file.why = notSettingsFile(opened.st_mode, 0);
            return file;
        }
    }
    // What is read is judged again on the descriptor that reads it: the name may lead elsewhere by now.
    // O_NONBLOCK: the open of a FIFO without a writer would wait for one. O_NOCTTY: a terminal must not
    // become the daemon's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        file.why = std::strerror(errno);
        return file;
    }
    if (::fstat(fd, &opened) != 0) {
        file.why = std::strerror(errno);
        ::close(fd);
        return file;
    }
    file.why = notSettingsFile(opened.st_mode, static_cast<long long>(opened.st_size));
    if (!file.why.empty()) {
        file.outcome =
            S_ISREG(opened.st_mode) ? SettingsFileBytes::Outcome::TooLarge : SettingsFileBytes::Outcome::NotRegular;
        ::close(fd);
        return file;
    }
    // The size may grow after fstat, and some files (in /proc) say 0: the bound holds for the reads too.
    char chunk[4096];
    file.outcome = SettingsFileBytes::Outcome::Read;
    while (file.bytes.size() <= SettingsFileLimit) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            file.outcome = SettingsFileBytes::Outcome::ReadFailed;
            file.why = std::strerror(errno);
            break;
        }
        if (got == 0) break;
        file.bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (file.bytes.size() > SettingsFileLimit) {
        file.outcome = SettingsFileBytes::Outcome::TooLarge;
        file.why = notSettingsFile(opened.st_mode, static_cast<long long>(file.bytes.size()));
        file.bytes.clear();
    }
    return file;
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
    const SettingsFileBytes file = readSettingsBytes(FileName);
    // A FIFO, a device or a folder is read as missing, and so is a huge file: the daemon must reach its
    // first poll whatever the path leads to.
    if (file.outcome != SettingsFileBytes::Outcome::Read && file.outcome != SettingsFileBytes::Outcome::ReadFailed) {
        std::fputs(("Could not open " + FileName + " !Please do something! Just something!\n").c_str(), stdout);
        // The daemon never exits, so a line left in a buffer (stdout to a pipe or a file) would never show.
        std::fflush(stdout);
        return {};
    }
    // A read error ends the file like its end does.
    return parse(file.bytes);
}

VarMap CConfigReader::parse(const std::string& bytes, std::vector<SettingsEntry>* entries)
{
    VarMap table;
    SettingsParser parser(table, entries);
    for (const char ch : bytes) parser.feed(ch);
    parser.finish();
    return table;
}
