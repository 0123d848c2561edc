// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <cstdlib>
#include <utility>

Daemon::Daemon() : sleeptime(0), Sharing(false) {}

void Daemon::setDecisionFile(std::string path)
{
    Decision.setPath(std::move(path));
    Sharing = Nut.enabled() || Decision.enabled();
}

void Daemon::start(const std::string& ConfigFileName) { start(Reader.readFile(ConfigFileName)); }

void Daemon::start(const VarMap& VARS)
{
    Logfile = lookupValue(VARS, "Logfile");
    const int period = std::atoi(lookupValue(VARS, "Sleep").c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    sleeptime = period < 0 ? 0 : static_cast<unsigned>(period);
    Nut.setPath(lookupValue(VARS, "NutStatusFile"));
    Sharing = Nut.enabled() || Decision.enabled();
    Monitor.setBoardLostCommand(lookupValue(VARS, "BOARD_LOST"));
    Monitor.setBoardBackCommand(lookupValue(VARS, "BOARD_BACK"));
    Interpreter.setVARS(VARS);
}

void Daemon::announceShutdown()
{
    if (Nut.enabled()) Nut.publish(actState, true);
    HaltDecision starting = Interpreter.getDecision();
    starting.phase = HaltDecision::Phase::Started;  // act() runs the sequence now
    Decision.publish(starting, sleeptime);
}

void Daemon::shareChanges(bool shutdownNow)
{
    if (Nut.enabled() && !shutdownNow) {
        // The last good status is not live: NUT's own drivers mark such data stale. The interpreter keeps
        // deciding on it, but the other hosts must see that the UPS is not heard.
        if (Monitor.boardLost())
            Nut.withdraw();
        else if (Interpreter.getStatechange() || Nut.pending())
            Nut.publish(actState, false);
    }
    if (Decision.enabled() && (shutdownNow || Interpreter.getStatechange() || Decision.pending()))
        Decision.publish(Interpreter.getDecision(), sleeptime);
}
