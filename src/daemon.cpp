// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <cstdlib>

#include "settingskeys.h"

Daemon::Daemon() : sleeptime(0) {}

void Daemon::start(const std::string& ConfigFileName) { start(Reader.readFile(ConfigFileName)); }

void Daemon::start(const VarMap& VARS)
{
    Logfile = lookupValue(VARS, settingsKey("Logfile"));
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    sleeptime = period < 0 ? 0 : static_cast<unsigned>(period);
    Nut.setPath(lookupValue(VARS, settingsKey("NutStatusFile")));
    Monitor.setBoardLostCommand(commandValue(VARS, settingsKey("BOARD_LOST")));
    Monitor.setBoardBackCommand(commandValue(VARS, settingsKey("BOARD_BACK")));
    Interpreter.setVARS(VARS);
}
