// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cconfigreader.h"

namespace bench {

/// Settings as a small installation has them; Logfile is the given path. The default turn-off time of
/// 120 s runs out after 120 passes on battery; a run that must stay on battery without reaching the
/// shutdown sequence gives a larger one (4000000000 lasts over a century of passes). A non-empty
/// nutStatusFile also shares the status with NUT through that file.
inline VarMap typicalSettings(const std::string& logfile, const std::string& turnOffTime = "120",
                              const std::string& nutStatusFile = "")
{
    std::string text = "Logfile=" + logfile + "\n";
    text += "Sleep=1\n";
    text += "TurnOffTime=" + turnOffTime + "\n";
    text += "ShutDownScript=/usr/local/sbin/ups-shutdown\n";
    text += "PRI_POW=/usr/local/bin/mains-back\n";
    text += "SEC_POW=/usr/local/bin/on-battery\n";
    text += "BAT_LOW=/usr/local/bin/battery-low\n";
    if (!nutStatusFile.empty()) text += "NutStatusFile=" + nutStatusFile + "\n";
    return CConfigReader::parse(text);
}

}  // namespace bench
