// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "settingskeys.h"

Daemon::Daemon() : sleeptime(0), markHold(HaltMarkHold), Sharing(false) {}

void Daemon::setDecisionFile(std::string path)
{
    Decision.setPath(std::move(path));
    Sharing = Nut.enabled() || Decision.enabled();
}

void Daemon::start(const std::string& ConfigFileName)
{
    const VarMap VARS = Reader.readFile(ConfigFileName);
    // Once, for the journal: settings edited before a safety key came lack it, silently otherwise.
    for (const SafetyKey& key : missingSafetyKeys(VARS))
        std::fprintf(stderr, "koraxmonitor: %s: %s\n", ConfigFileName.c_str(), missingKeyMessage(key).c_str());
    start(VARS);
}

void Daemon::takeSettings(const VarMap& VARS)
{
    Logfile = lookupValue(VARS, settingsKey("Logfile"));
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    sleeptime = period < 0 ? 0 : static_cast<unsigned>(period);
    Monitor.setBoardLostCommand(commandValue(VARS, settingsKey("BOARD_LOST")));
    Monitor.setBoardBackCommand(commandValue(VARS, settingsKey("BOARD_BACK")));
    // By value: a copy of the daemon (the checker copies it) must not write through the original.
    if (!Mark.path().empty() || !KeptMark.path().empty())
        Interpreter.setShutdownBytesSent([mark = Mark, kept = KeptMark, VARS] {
            const double sentAt = bootClockSeconds();
            mark.write(sentAt, VARS);
            kept.write(sentAt, VARS);
        });
    Interpreter.setStateLineBeforeHalt([logfile = Logfile](const CSignal& state) {
        CLogger logger;
        logger.signalToLog(state, logfile);
    });
}

void Daemon::start(const VarMap& VARS)
{
    Nut.setPath(lookupValue(VARS, settingsKey("NutStatusFile")));
    Sharing = Nut.enabled() || Decision.enabled();
    Interpreter.setVARS(VARS);
    takeSettings(VARS);
    // /run is emptied at every boot: a kept mark without the one on /run is from a boot before this one.
    haltedBefore = KeptMark.exists() && !Mark.exists();
    // Started again in the boot of its own halt: mains clears the marks as if this daemon had run the
    // sequence, counting from the bytes that the mark records.
    markLeft = Mark.exists();
    if (markLeft) markSentAt = std::atof(lookupValue(HaltMark::read(Mark.path()), HaltMarkSentAtKey).c_str());
    // A restart must not buy the battery a full turn-off time that it does not have. After this daemon's own
    // halt the time ran out, and holds at none until mains has been steady.
    const CountdownState::Kept kept = Countdown.read();
    if (haltedBefore) {
        Interpreter.restoreCountdown(0, 0, true);
    } else if (kept.valid) {
        Interpreter.restoreCountdown(kept.left, bootClockSeconds() - kept.countedAt, false);
    }
    countdownKept = kept.valid;
    keptLeft = kept.left;
}

void Daemon::reload(const std::string& ConfigFileName)
{
    const VarMap VARS = Reader.readFile(ConfigFileName);
    const std::string nutPath = lookupValue(VARS, settingsKey("NutStatusFile"));
    if (nutPath != Nut.path()) {
        // The old file must not go on being served as the status.
        if (Nut.enabled()) Nut.withdraw();
        Nut.setPath(nutPath);
        Sharing = Nut.enabled() || Decision.enabled();
    }
    Interpreter.reloadVARS(VARS);
    takeSettings(VARS);
    std::fprintf(stderr, "koraxmonitor: read the settings again from %s\n", ConfigFileName.c_str());
}

void Daemon::keepCountdown()
{
    const double left = Interpreter.getTurnOffTime();
    const double full = Interpreter.getFullTurnOffTime();
    if (left == full || (std::isnan(left) && std::isnan(full))) {
        if (countdownKept) Countdown.clear();
        countdownKept = false;
        return;
    }
    // On battery the time changes every pass; held on mains it changes with the power only.
    if (countdownKept && left == keptLeft && !Interpreter.getStatechange()) return;
    Countdown.write(left, bootClockSeconds());
    countdownKept = true;
    keptLeft = left;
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
