// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <cstdlib>

Daemon::Daemon() : sleeptime(0) {}

void Daemon::start(const std::string& ConfigFileName) { start(Reader.readFile(ConfigFileName)); }

void Daemon::start(const VarMap& VARS)
{
    Logfile = lookupValue(VARS, "Logfile");
    const int period = std::atoi(lookupValue(VARS, "Sleep").c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    sleeptime = period < 0 ? 0 : static_cast<unsigned>(period);
    Nut.setPath(lookupValue(VARS, "NutStatusFile"));
    Monitor.setBoardLostCommand(lookupValue(VARS, "BOARD_LOST"));
    Monitor.setBoardBackCommand(lookupValue(VARS, "BOARD_BACK"));
    Interpreter.setVARS(VARS);
    // By value: a copy of the daemon (the checker copies it) must not write through the original.
    if (!Mark.path().empty())
        Interpreter.setShutdownBytesSent([mark = Mark, VARS] { mark.write(bootClockSeconds(), VARS); });
}
