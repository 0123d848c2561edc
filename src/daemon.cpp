// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <cstdlib>
#include <utility>

#include "settingskeys.h"

Daemon::Daemon() : sleeptime(0), markHold(HaltMarkHold), Sharing(false) {}

void Daemon::setDecisionFile(std::string path)
{
    Decision.setPath(std::move(path));
    Sharing = Nut.enabled() || Decision.enabled();
}

void Daemon::start(const std::string& ConfigFileName) { start(Reader.readFile(ConfigFileName)); }

void Daemon::start(const VarMap& VARS)
{
    Logfile = lookupValue(VARS, settingsKey("Logfile"));
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    sleeptime = period < 0 ? 0 : static_cast<unsigned>(period);
    Nut.setPath(lookupValue(VARS, settingsKey("NutStatusFile")));
    Sharing = Nut.enabled() || Decision.enabled();
    Monitor.setBoardLostCommand(commandValue(VARS, settingsKey("BOARD_LOST")));
    Monitor.setBoardBackCommand(commandValue(VARS, settingsKey("BOARD_BACK")));
    Interpreter.setVARS(VARS);
    // /run is emptied at every boot: a kept mark without the one on /run is from a boot before this one.
    haltedBefore = KeptMark.exists() && !Mark.exists();
    // Started again in the boot of its own halt: mains clears the marks as if this daemon had run the
    // sequence, counting from the bytes that the mark records.
    markLeft = Mark.exists();
    if (markLeft) markSentAt = std::atof(lookupValue(HaltMark::read(Mark.path()), HaltMarkSentAtKey).c_str());
    // By value: a copy of the daemon (the checker copies it) must not write through the original.
    if (!Mark.path().empty() || !KeptMark.path().empty())
        Interpreter.setShutdownBytesSent([mark = Mark, kept = KeptMark, VARS] {
            const double sentAt = bootClockSeconds();
            mark.write(sentAt, VARS);
            kept.write(sentAt, VARS);
        });
}

void Daemon::tellRestart()
{
    if (!Monitor.answered()) return;
    // Before the pass's state line, so that the log reads: the shutdown, the restart, then the power. The last
    // stage's note says that it did not restart the host, which powered off: then mains now is no restart.
    if (lookupValue(HaltMark::read(KeptMark.path()), HaltMarkNoteKey) == HaltMarkPoweredOff)
        Logger.makeDatedEntry(BootedAfterPowerOffMessage, Logfile);
    else if (actState.getPRI_POW())
        Logger.makeDatedEntry(RestartedOnMainsMessage, Logfile);
    KeptMark.clear();
    haltedBefore = false;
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
