// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>

#include "cconfigreader.h"
#include "cinterpreter.h"
#include "clogger.h"
#include "cmonitor.h"
#include "csignal.h"
#include "decisionfile.h"
#include "nutstatusfile.h"

/// The daemon's objects, its start-up and one pass of its loop, as the daemon, its rehearsal, the
/// benchmarks and the checkers all run them. main() adds only the endless loop and the pause.
class Daemon {
public:
    /// Constructs the logger, the monitor (which opens its board link at once), the interpreter, the
    /// loop's record and the settings reader, in this order.
    Daemon();

    /// Start-up: reads the settings file (one that cannot be opened gives the reader's message and an empty
    /// table), then goes on as start(VarMap).
    void start(const std::string& ConfigFileName);
    /// Start-up from a table already read: keeps Logfile, the pause and the NUT status file, gives the
    /// monitor its BOARD_LOST and BOARD_BACK commands, then hands a copy of the table to the interpreter.
    void start(const VarMap& VARS);

    /// Where the daemon keeps its decision about halting for koraxctl status (the daemon: in its runtime
    /// folder); empty, as by default: nowhere. Before start().
    void setDecisionFile(std::string path) { Decision.setPath(std::move(path)); }

    /// One pass: poll(), then decide().
    void pass();
    /// The first half of a pass: poll the board and copy the monitor's record into the loop's.
    void poll();
    /// The second half: let the interpreter decide (event commands, countdown, shutdown sequence), append a
    /// state line when a condition changed, and bring the NUT status file up to date (with FSD before the
    /// shutdown sequence begins; removed while the board does not answer), and the decision file when the
    /// decision changed.
    void decide();

    /// The pause between passes in whole seconds: atoi of Sleep, and 0 for a negative one.
    unsigned getSleeptime() const { return sleeptime; }
    /// The loop's record after the latest pass.
    const CSignal& getState() const { return actState; }
    /// The interpreter, as the latest pass left it.
    const CInterpreter& getInterpreter() const { return Interpreter; }
    /// The NUT status file, as the latest pass left it.
    const NutStatusFile& getNutStatusFile() const { return Nut; }
    /// The decision file, as the latest pass left it.
    const DecisionFile& getDecisionFile() const { return Decision; }

private:
    CLogger Logger;
    CMonitor Monitor;
    CInterpreter Interpreter;
    CSignal actState;
    CConfigReader Reader;
    std::string Logfile;
    unsigned sleeptime;
    NutStatusFile Nut;
    DecisionFile Decision;
};

// Defined here, so that the loop that runs a pass pays for no calls between its steps.
inline void Daemon::pass()
{
    poll();
    decide();
}

inline void Daemon::poll()
{
    Monitor.updateState();
    actState = Monitor.getState();
}

inline void Daemon::decide()
{
    Interpreter.updateState(actState);
    const bool shutdownNow = (Nut.enabled() || Decision.enabled()) && Interpreter.shutdownDue();
    if (shutdownNow) {
        // Before act(): the hosts that follow this UPS must hear of the shutdown before it begins here, and
        // koraxctl status tells of it while the ShutDownScript runs.
        if (Nut.enabled()) Nut.publish(actState, true);
        HaltDecision starting = Interpreter.getDecision();
        starting.phase = HaltDecision::Phase::Started;  // act() runs the sequence now
        Decision.publish(starting, sleeptime);
    }
    Interpreter.act();
    if (Interpreter.getStatechange()) Logger.signalToLog(actState, Logfile);
    if (Nut.enabled() && !shutdownNow) {
        // The last good status is not live: NUT's own drivers mark such data stale. The interpreter keeps
        // deciding on it, but the other hosts must see that the UPS is not heard.
        if (Monitor.boardLost()) Nut.withdraw();
        // Otherwise what the file says changes only with a condition, so a steady pass leaves it alone.
        else if (Interpreter.getStatechange() || Nut.pending())
            Nut.publish(actState, false);
    }
    // The decision changes only with a condition or in the sequence, so a steady pass leaves it alone.
    if (Decision.enabled() && (shutdownNow || Interpreter.getStatechange() || Decision.pending()))
        Decision.publish(Interpreter.getDecision(), sleeptime);
}
