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

/// A key whose absence leaves a safeguard off, though the packaged settings hold it: settings edited before
/// the key came (dpkg keeps an administrator's edited file on upgrade) lack it, silently.
struct SafetyKey {
    const char* name;
    const char* shipped;    ///< the value in the packaged settings (packaging/config.korax)
    const char* withoutIt;  ///< what follows when the file does not hold the key at all
};

/// The safety keys, in the order of settingsKeys(); each is a row there too.
const std::vector<SafetyKey>& safetyKeys();

/// The safety keys that the table does not hold. A key given with an empty value is the administrator's
/// choice and does not count as missing.
std::vector<SafetyKey> missingSafetyKeys(const VarMap& table);

/// What a file without key lacks, in one line: "no KEY: what follows; add KEY=VALUE, the packaged value".
std::string missingKeyMessage(const SafetyKey& key);

/// The value of the table's key, or the empty string when the file does not set it.
std::string lookupValue(const VarMap& table, const SettingsKey& key);
/// The value of a command key as the shell will get it: cut at its first NUL byte.
inline std::string commandValue(const VarMap& table, const SettingsKey& key) { return commandValue(table, std::string(key.name)); }
