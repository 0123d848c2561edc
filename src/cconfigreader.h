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

    /// Reads the file named FileName; a file that cannot be opened gives one line on standard output
    /// and an empty table.
    VarMap readFile(std::string FileName);

    /// Reads the bytes of a settings file as readFile does; entries, when given, receives every entry.
    static VarMap parse(const std::string& bytes, std::vector<SettingsEntry>* entries = nullptr);
};
