// SPDX-License-Identifier: MIT
#include "settingskeys.h"

#include <stdexcept>

const std::vector<SettingsKey>& settingsKeys()
{
    // One row a key.
    static const std::vector<SettingsKey> keys = {
        {"Logfile", KeyKind::Path, ""},
        {"Sleep", KeyKind::Seconds, ""},
        {"TurnOffTime", KeyKind::Seconds, ""},
        {"LowBatteryTurnOffTime", KeyKind::Seconds, ""},
        {"MainsSteadyTime", KeyKind::Seconds, ""},
        {"ShutDownScript", KeyKind::Command, ""},
        {"ShutDownGraceTime", KeyKind::Seconds, ""},
        {"RestartOnMains", KeyKind::Seconds, ""},
        {"PRI_POW", KeyKind::EventCommand, "mains power comes on, and at start-up on mains"},
        {"PRI_POW_OFF", KeyKind::EventCommand, "mains power goes off: on battery"},
        {"SEC_POW", KeyKind::EventCommand, "battery power comes on"},
        {"SEC_POW_OFF", KeyKind::EventCommand, "battery power goes off"},
        {"BAT_LOW", KeyKind::EventCommand, "the battery becomes low"},
        {"BAT_LOW_OFF", KeyKind::EventCommand, "battery low clears"},
        {"BOARD_LOST", KeyKind::EventCommand, "the board stops answering"},
        {"BOARD_BACK", KeyKind::EventCommand, "the board answers again"},
        {"NutStatusFile", KeyKind::Path, ""},
    };
    return keys;
}

const std::vector<SafetyKey>& safetyKeys()
{
    static const std::vector<SafetyKey> keys = {
        {"LowBatteryTurnOffTime", "0", "battery low halts nothing: the host runs on until TurnOffTime is used up"},
        {"MainsSteadyTime", "60",
         "every pass on mains refills the countdown, so flickering mains can drain the battery unseen"},
        {"ShutDownGraceTime", "120",
         "a ShutDownScript that hangs, or returns without halting the host, is never followed by \"init 0\""},
        {"RestartOnMains", "60", "after the daemon's halt, mains coming back never restarts the host"},
    };
    return keys;
}

std::vector<SafetyKey> missingSafetyKeys(const VarMap& table)
{
    std::vector<SafetyKey> missing;
    for (const SafetyKey& key : safetyKeys())
        if (table.find(key.name) == table.end()) missing.push_back(key);
    return missing;
}

std::string missingKeyMessage(const SafetyKey& key)
{
    return std::string("no ") + key.name + ": " + key.withoutIt + "; add " + key.name + "=" + key.shipped +
           ", the packaged value";
}

const SettingsKey* findSettingsKey(const std::string& name)
{
    for (const SettingsKey& key : settingsKeys())
        if (name == key.name) return &key;
    return nullptr;
}

const SettingsKey& settingsKey(const std::string& name)
{
    if (const SettingsKey* key = findSettingsKey(name)) return *key;
    throw std::logic_error("'" + name + "' is read as a setting but is not in the table of keys");
}

std::string lookupValue(const VarMap& table, const SettingsKey& key) { return lookupValue(table, std::string(key.name)); }
