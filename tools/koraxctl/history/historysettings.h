// SPDX-License-Identifier: MIT
#pragma once

#include <limits>
#include <string>

#include "cconfigreader.h"
#include "outagehistory.h"

namespace koraxctl {

/// The settings that the findings are held against, read as the daemon reads them.
struct HistorySettings {
    bool read = false;  ///< false when no settings file could be read
    std::string path;
    std::string why;  ///< why it could not be read
    std::string Logfile;
    double TurnOffTime = 0;  ///< atof of TurnOffTime, as the interpreter takes it
    double SleepTime = 0;    ///< atof of Sleep: what each pass on battery counts down
    unsigned pause = 0;      ///< atoi of Sleep, 0 when negative: the pause between passes
    /// atof of LowBatteryTurnOffTime; NaN when missing or empty (battery low shortens nothing).
    double LowBatteryTurnOffTime = std::numeric_limits<double>::quiet_NaN();
    double MainsSteadyTime = 0;  ///< atof of MainsSteadyTime; at or below 0: mains refills at once

    /// The countdown that these settings run, for the reading of the log.
    Countdown countdown() const
    {
        return {read, TurnOffTime, SleepTime, pause, LowBatteryTurnOffTime, MainsSteadyTime};
    }
};

/// The settings of path, as the daemon's reader gave them in VARS.
HistorySettings historySettings(const std::string& path, const VarMap& VARS);

/// The settings in the file path; not read, with the reason in why, when it cannot be read.
HistorySettings readHistorySettings(const std::string& path, std::string& why);

}  // namespace koraxctl
