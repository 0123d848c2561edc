// SPDX-License-Identifier: MIT
#include "historysettings.h"

#include <cstdlib>

#include "cinterpreter.h"
#include "settingskeys.h"

namespace koraxctl {

HistorySettings historySettings(const std::string& path, const VarMap& VARS)
{
    // The daemon's conversions: the interpreter's for the turn-off time, atof and atoi of Sleep as the
    // countdown and the pause take it.
    HistorySettings settings;
    settings.path = path;
    CInterpreter Interpreter;
    Interpreter.setVARS(VARS);
    settings.read = true;
    settings.Logfile = lookupValue(VARS, settingsKey("Logfile"));
    settings.TurnOffTime = Interpreter.getTurnOffTime();
    settings.SleepTime = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    settings.pause = period < 0 ? 0 : static_cast<unsigned>(period);
    // As the interpreter takes them: a missing or empty LowBatteryTurnOffTime cuts nothing.
    const std::string low = lookupValue(VARS, settingsKey("LowBatteryTurnOffTime"));
    if (!low.empty()) settings.LowBatteryTurnOffTime = std::atof(low.c_str());
    settings.MainsSteadyTime = std::atof(lookupValue(VARS, settingsKey("MainsSteadyTime")).c_str());
    return settings;
}

HistorySettings readHistorySettings(const std::string& path, std::string& why)
{
    HistorySettings settings;
    settings.path = path;
    // By the daemon's rule: a FIFO, a device, a folder or a huge file is no settings, and is not waited on.
    const SettingsFileBytes file = readSettingsBytes(path);
    if (file.outcome != SettingsFileBytes::Outcome::Read) {
        why = file.why;
        settings.why = why;
        return settings;
    }
    return historySettings(path, CConfigReader::parse(file.bytes));
}

}  // namespace koraxctl
