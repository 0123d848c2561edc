// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "cconfigreader.h"
#include "cinterpreter.h"
#include "clogger.h"
#include "cmonitor.h"
#include "countdownstate.h"
#include "haltmark.h"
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

    /// Where the halt mark goes, before start(): the file that the host's last shutdown stage reads to know
    /// that this daemon halted the host. "" (the default): no mark.
    void setHaltMarkPath(std::string path)
    {
        Mark.setPath(std::move(path));
        Marking = !Mark.path().empty() || !KeptMark.path().empty();
    }
    /// Where the second halt mark goes, on disk, before start(): the next boot's daemon finds it, and once the
    /// board answers with primary power, writes the dated entry RestartedOnMainsMessage; where the last stage
    /// noted in it that the host powered off, BootedAfterPowerOffMessage, on mains or not. "": none.
    void setKeptHaltMarkPath(std::string path)
    {
        KeptMark.setPath(std::move(path));
        Marking = !Mark.path().empty() || !KeptMark.path().empty();
    }
    /// How long after its shutdown bytes a daemon that still runs takes primary power as the end of its
    /// halt, and removes the marks (HaltMarkHold by default). Sooner, the host may still be going down.
    void setHaltMarkHold(double seconds) { markHold = seconds; }

    /// Where the turn-off time is kept while it is not full, before start(): a daemon started again in the
    /// same boot goes on from it. "" (the default): nowhere, and every start begins from full.
    void setCountdownStatePath(std::string path) { Countdown.setPath(std::move(path)); }

    /// The clock that the interpreter measures ShutDownGraceTime on (the boot clock by default), and its
    /// short pause in milliseconds.
    void setClock(std::function<double()> now, std::function<void(int)> pause)
    {
        Interpreter.setClock(std::move(now), std::move(pause));
    }

    /// Start-up: reads the settings file (one that cannot be opened gives the reader's message and an empty
    /// table), then goes on as start(VarMap).
    void start(const std::string& ConfigFileName);
    /// Start-up from a table already read: keeps Logfile, the pause and the NUT status file, gives the
    /// monitor its BOARD_LOST and BOARD_BACK commands, then hands a copy of the table to the interpreter.
    void start(const VarMap& VARS);

    /// Reads the settings file again (SIGHUP) and takes what it says from the next pass on, keeping what the
    /// daemon knows of the present: the status, the time left, a shutdown sequence under way.
    void reload(const std::string& ConfigFileName);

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
    /// The halt mark, as the latest pass left it.
    const HaltMark& getHaltMark() const { return Mark; }
    /// The decision file, as the latest pass left it.
    const DecisionFile& getDecisionFile() const { return Decision; }

private:
    // Once the board answers after a boot that followed this daemon's halt: the dated entry of the restart
    // when it says mains, or that of the power-off that the last stage noted, then the kept mark goes.
    void tellRestart();
    // Before act() on the sequence's pass: the hosts that follow this UPS must hear of the shutdown before it
    // begins here, and koraxctl status tells of it while the ShutDownScript runs.
    void announceShutdown();
    // After act(), on a pass that may have changed what the NUT file or the decision file says.
    void shareChanges(bool shutdownNow);
    // After act(), on a pass that left the time less than full, or made it full again: the kept state.
    void keepCountdown();
    // The settings that the daemon itself takes from the table, and the callbacks that carry them.
    void takeSettings(const VarMap& VARS);

    CLogger Logger;
    CMonitor Monitor;
    CInterpreter Interpreter;
    CSignal actState;
    CConfigReader Reader;
    std::string Logfile;
    unsigned sleeptime;
    NutStatusFile Nut;
    HaltMark Mark;
    HaltMark KeptMark;
    bool markLeft = false;       ///< a pass ran the shutdown sequence, so the halt marks may be there
    double markSentAt = 0;       ///< the boot clock at the latest pass that ran it
    double markHold;
    bool haltedBefore = false;   ///< start-up found the kept mark of a halt in an earlier boot
    bool Marking = false;        ///< either halt mark has a path: set with the paths, not tested per pass
    DecisionFile Decision;
    bool Sharing;  ///< the NUT status file or the decision file is kept
    CountdownState Countdown;
    bool countdownKept = false;  ///< the kept state is there (the time was less than full)
    double keptLeft = 0;         ///< the time left that it says
};

/// Seconds: the default of Daemon::setHaltMarkHold. "init 0" returns at once, and the daemon goes on polling
/// until systemd stops it, seconds later; mains seen then must not take the marks that let the last stage
/// restart the host. A daemon still running this long after its bytes was not halted.
constexpr double HaltMarkHold = 300;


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
    if (haltedBefore) tellRestart();
    Interpreter.updateState(actState);
    const bool shutdownNow = (Sharing || Marking) && Interpreter.shutdownDue();
    if (shutdownNow && Marking) {
        markLeft = true;
        markSentAt = bootClockSeconds();
    }
    if (shutdownNow && Sharing) announceShutdown();
    Interpreter.act();
    // The pass that halts has written its state line already, before the halt began.
    if (Interpreter.getStatechange() && !Interpreter.getStateLineWritten()) Logger.signalToLog(actState, Logfile);
    if (Countdown.enabled()) keepCountdown();
    // Mains is back and the host still runs, long after the halt was asked for: it did not come, and a
    // later halt is not this daemon's. A ShutDownScript that still runs may yet halt the host for it.
    if (markLeft && actState.getPRI_POW() && !Interpreter.getScriptRunning() &&
        !(bootClockSeconds() - markSentAt < markHold)) {
        Mark.clear();
        KeptMark.clear();
        markLeft = false;
    }
    // What the files say changes only with a condition, with the sequence or with a board that stops
    // answering, so a steady pass tests these flags and leaves the files alone.
    if (Sharing &&
        (shutdownNow || Interpreter.getStatechange() || Monitor.boardLost() || Nut.pending() || Decision.pending()))
        shareChanges(shutdownNow);
}
