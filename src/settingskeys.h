// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "cconfigreader.h"

/// What a key's value is: how the daemon reads it, and so how koraxctl check judges it.
enum class KeyKind {
    Path,          ///< a file that the daemon writes
    Seconds,       ///< a number of seconds, read with atof (and Sleep with atoi for the pause)
    Command,       ///< a command line that the daemon runs and waits for
    EventCommand,  ///< a command line that the daemon starts with " &" appended on a change of the status
};

/// One key of the settings file.
struct SettingsKey {
    const char* name;
    KeyKind kind;
    const char* event;  ///< for an event command, the change that starts it ("mains power comes on"); else ""
};

/// Every key that the daemon reads, once, in the order that config.korax(5) lists them: the daemon's own
/// lookups, koraxctl check and simulate, and the documentation test all read this table.
const std::vector<SettingsKey>& settingsKeys();

/// The row of the key name. A name that is not in the table is a fault of the program: std::logic_error.
const SettingsKey& settingsKey(const std::string& name);

/// The row of name, or null when the daemon reads no such key.
const SettingsKey* findSettingsKey(const std::string& name);

/// The value of the table's key, or the empty string when the file does not set it.
std::string lookupValue(const VarMap& table, const SettingsKey& key);
/// The value of a command key as the shell will get it: cut at its first NUL byte.
inline std::string commandValue(const VarMap& table, const SettingsKey& key) { return commandValue(table, std::string(key.name)); }
