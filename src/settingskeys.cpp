// SPDX-License-Identifier: MIT
#include "settingskeys.h"

#include <stdexcept>

// The table is a function-local static, built on the first call and kept for the program's life,
// so the references and pointers that settingsKey and findSettingsKey hand out never dangle.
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

const SettingsKey* findSettingsKey(const std::string& name)
{
    // A linear, case-sensitive scan of the 17 rows: "sleep" finds nothing, and if a name appeared
    // twice its first row would win.
    for (const SettingsKey& key : settingsKeys())
        if (name == key.name) return &key;
    return nullptr;
}

const SettingsKey& settingsKey(const std::string& name)
{
    if (const SettingsKey* key = findSettingsKey(name)) return *key;
    // A missing name from a caller's literal means the code and the table disagree, so it throws
    // rather than returning an empty value.
    throw std::logic_error("'" + name + "' is read as a setting but is not in the table of keys");
}

// Forwards to the string overload, passing the row's name as the key.
std::string lookupValue(const VarMap& table, const SettingsKey& key) { return lookupValue(table, std::string(key.name)); }
