// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

/// The settings table: key to value, keys compared bytewise; a missing key reads as an empty value.
using VarMap = std::map<std::string, std::string>;

/// The value of key in the table, or the empty string when the key is missing.
std::string lookupValue(const VarMap& table, const std::string& key);

/// The value of key as a command line: cut at its first NUL byte, where the shell's C string would end
/// anyway, so that what is appended to it (" &") reaches the shell.
std::string commandValue(const VarMap& table, const std::string& key);

/// text up to its first NUL byte.
std::string cutAtNul(std::string text);

/// Appends everything that can be read from the open file descriptor fd to bytes, with plain reads (no
/// stream buffer is left behind). Returns false, with errno set, when a read fails; what came before stays.
bool readAll(int fd, std::string& bytes);

/// The most bytes that the reader takes from a settings file. A real one holds a few hundred; a larger file
/// is not read at all and counts as missing, so that a file that another user made huge, or a link to one,
/// cannot fill the memory of root's processes.
constexpr std::size_t SettingsFileLimit = 1024 * 1024;

/// A settings file's bytes as the reader takes them, or why it takes none.
struct SettingsFileBytes {
    enum class Outcome {
        Read,        ///< bytes holds the whole file
        ReadFailed,  ///< a read failed: bytes holds what came before, which the daemon takes as the file
        NotOpened,   ///< open failed: missing, no permission
        NotRegular,  ///< a FIFO, a device, a socket or a folder: read as missing
        TooLarge,    ///< more than SettingsFileLimit bytes: read as missing
    };
    Outcome outcome = Outcome::NotOpened;
    std::string bytes;
    std::string why;  ///< unless Read: the OS error's words, or "it is a FIFO, not a regular file" and the like
};

/// Why a file of this kind and size (fstat's st_mode and st_size) is not read as settings, or "".
std::string notSettingsFile(unsigned mode, long long size);

/// Reads the settings file path without ever waiting on it: what the path leads to is looked at unopened
/// (O_PATH), so that no device is opened; then opened with O_NONBLOCK (the open of a FIFO returns at once)
/// and judged again by fstat of that very descriptor (nothing can be swapped in between), refused unless a
/// regular file, and read up to SettingsFileLimit bytes. Links are followed, as the daemon's path is one.
/// Every reader of a settings file, the daemon's and koraxctl's, goes through here.
SettingsFileBytes readSettingsBytes(const std::string& path);

/// One entry of a settings file as the reader collected it.
struct SettingsEntry {
    std::string key;
    std::string value;
    std::size_t line;  ///< line of the file on which the entry began, counted from 1 at line feeds
    bool inserted;     ///< false when an earlier entry had the same key (the first one wins)
};

/// Reads the settings file into the settings table.
class CConfigReader {
public:
    CConfigReader();
    ~CConfigReader();

    /// Reads the file named FileName; a file that cannot be opened, or is not a regular file, or is larger
    /// than SettingsFileLimit, gives one line on standard output and an empty table.
    VarMap readFile(std::string FileName);

    /// Reads the bytes of a settings file as readFile does; entries, when given, receives every entry.
    static VarMap parse(const std::string& bytes, std::vector<SettingsEntry>* entries = nullptr);
};
