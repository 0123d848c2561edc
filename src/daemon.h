// SPDX-License-Identifier: MIT
#pragma once

#include <string>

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
    void setDecisionFile(std::string path);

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
    // Before act() on the sequence's pass: the hosts that follow this UPS must hear of the shutdown before it
    // begins here, and koraxctl status tells of it while the ShutDownScript runs.
    void announceShutdown();
    // After act(), on a pass that may have changed what the NUT file or the decision file says.
    void shareChanges(bool shutdownNow);

    CLogger Logger;
    CMonitor Monitor;
    CInterpreter Interpreter;
    CSignal actState;
    CConfigReader Reader;
    std::string Logfile;
    unsigned sleeptime;
    NutStatusFile Nut;
    DecisionFile Decision;
    bool Sharing;  ///< the NUT status file or the decision file is kept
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
    const bool shutdownNow = Sharing && Interpreter.shutdownDue();
    if (shutdownNow) announceShutdown();
    Interpreter.act();
    if (Interpreter.getStatechange()) Logger.signalToLog(actState, Logfile);
    // What the files say changes only with a condition, with the sequence or with a board that stops
    // answering, so a steady pass tests these flags and leaves the files alone.
    if (Sharing &&
        (shutdownNow || Interpreter.getStatechange() || Monitor.boardLost() || Nut.pending() || Decision.pending()))
        shareChanges(shutdownNow);
}
