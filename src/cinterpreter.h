// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <functional>

#include "cconfigreader.h"
#include "csignal.h"
#include "haltdecision.h"

/// The power policy: compares each status with the previous one, starts the event commands, counts the
/// turn-off time down on battery and carries out the shutdown sequence.
class CInterpreter {
public:
    /// Empty settings, both records with no condition present, no board link.
    CInterpreter();

    /// Takes the interpreter's own copy of the settings and derives the countdown from it.
    void setVARS(VarMap varmap);

    /// The current record becomes the previous one, NewState the current one.
    void updateState(CSignal NewState);

    /// One decision pass: flag changes, start the event commands of the conditions that came on, then
    /// those of the conditions that went off (PRI_POW_OFF...), reload or count down, shut down when due.
    void act();

    /// Whether the next act() runs the shutdown sequence for the current record: on battery without mains,
    /// with the turn-off time run out.
    bool shutdownDue() const;
    /// Whether the latest act() found any condition changed.
    bool getStatechange() const;

    /// The turn-off time left, in seconds, as the latest act() or setVARS left it.
    double getTurnOffTime() const;
    /// Whether battery low on battery cut the time left to LowBatteryTurnOffTime since the latest reload.
    bool getBatteryLowCut() const { return batteryLowCut; }
    /// Whether the shutdown sequence has started since the latest reload (its dated entry is done).
    bool getSequenceStarted() const { return shutdownEntry; }
    /// Whether the shell could not run the ShutDownScript since the latest reload.
    bool getScriptFailed() const { return scriptFailed; }
    /// Whether "init 0" has been run in place of a ShutDownScript that the shell could not run.
    bool getFallbackRun() const { return fallbackRun; }
    /// The seconds of primary power without a break, as counted towards MainsSteadyTime (0 without it).
    double getMainsPresentFor() const { return MainsPresentFor; }
    /// The full turn-off time that a reload gives, and the MainsSteadyTime that a reload waits for.
    double getFullTurnOffTime() const { return FullTurnOffTime; }
    double getMainsSteadyTime() const { return MainsSteadyTime; }

    /// What the interpreter has decided about halting the host for the current record, as the latest act()
    /// (or setVARS) left it; not dated, the daemon dates it. Started once the sequence has run in this expiry.
    HaltDecision getDecision() const;

    /// USVHandle = a new link to the board at 0x18, for the shutdown bytes.
    void initSetupWiringPi();

    /// Called on every pass of the shutdown sequence right after the shutdown bytes, before the script or
    /// "init 0" runs (the daemon leaves its halt mark there); empty: nothing is called.
    void setShutdownBytesSent(std::function<void()> callback);
    /// Called with the current record right before the first command of a pass that halts (the script or
    /// "init 0"), when that pass changed a condition: the daemon writes the pass's state line there, so that it
    /// reaches the log before the host goes down. Empty: nothing is called.
    void setStateLineBeforeHalt(std::function<void(const CSignal&)> callback);
    /// Whether the latest act() has handed its state line to that callback.
    bool getStateLineWritten() const { return stateLineWritten; }

    /// The clock that the ShutDownGraceTime is measured on, in seconds (the boot clock by default; the
    /// rehearsal and the checkers pass a virtual one).
    void setClock(std::function<double()> now);

    /// After setVARS: a turn-off time kept by an earlier daemon, left seconds as counted elapsed seconds ago.
    /// The first pass goes on from it: on battery (or neither power) from left less elapsed; on mains, with
    /// MainsSteadyTime, it holds left when elapsed is within MainsSteadyTime, or always when acrossBoot (kept
    /// through the host's restart after this daemon's own halt). Never more than the full turn-off time.
    void restoreCountdown(double left, double elapsed, bool acrossBoot);

    /// Takes a new copy of the settings (a reload on SIGHUP) and keeps what the interpreter knows of the
    /// present: the records, the time left (cut to the new full time; full stays full), the sequence and a
    /// script that runs.
    void reloadVARS(VarMap varmap);

    /// Whether a ShutDownScript started without waiting (ShutDownGraceTime) is still running.
    bool getScriptRunning() const { return scriptRunning; }
    /// Whether the daemon has taken the halt over from the ShutDownScript ("init 0" on every expired pass).
    bool getHaltTakenOver() const { return takenOver; }

private:
    // Flags a change of one condition and starts its command when the condition has come on.
    void checkCondition(bool last, bool now, const char* key);
    // Starts the command of key (PRI_POW_OFF and the like) when the condition has gone off.
    void checkConditionOff(bool last, bool now, const char* key);
    // Hands the value of key, with " &" appended, to the shell, unless it is empty.
    void startCommandOf(const char* key);
    // On a pass with primary power: the full turn-off time, once mains is steady.
    void reloadOnMains();
    // A full reload ends the expiry: the dated entry and the script are armed for the next one.
    void rearm();
    // The dated entry, the shutdown bytes to the board, then the shutdown script or "init 0".
    void runShutdownSequence();
    // Runs the ShutDownScript; when the shell could not run it, says so and halts with "init 0".
    void runShutdownScript(const std::string& script);
    // The sequence with ShutDownGraceTime: the script runs beside the loop and is watched.
    void runWatchedScript(bool starting);
    // Whether the status of a ShutDownScript says that the shell could not run it.
    bool shellCouldNotRun(int status, bool parses) const;
    // Says that the shell could not run the script, then halts with "init 0".
    void fallBack(const std::string& script, int status, bool parses);
    // A script that returned, or that still runs, while the host is still up: "init 0" once the grace has
    // passed or the battery is low; true when it ran.
    bool takeOverWhenDue();
    // Notes the end of a ShutDownScript started without waiting, if it has ended.
    void pollScript();
    // Right before the first command of a pass that halts: the state line, and on the pass that starts the
    // sequence, the cause on standard error.
    void beforeHaltCommand(bool starting, const std::string& next);
    // The first pass's use of a kept turn-off time.
    void applyRestore();
    // The full turn-off time where value is more, or is NaN.
    double atMostFull(double value) const;
    // Reads the settings that the policy derives from VARS.
    void deriveSettings();
    // The sequence's flags, armed again for the next expiry (the countdown is not touched).
    void rearmSequence();

    VarMap VARS;
    CSignal lastState;
    CSignal actState;
    bool statechange;
    bool shutdownScriptstarted;
    bool shutdownEntry;
    int USVHandle;
    double TurnOffTime;
    double SleepTime;
    double FullTurnOffTime;        ///< atof of the TurnOffTime setting: what a pass on mains reloads
    double LowBatteryTurnOffTime;  ///< atof of LowBatteryTurnOffTime; NaN when missing or empty (no cut)
    double MainsSteadyTime;        ///< atof of MainsSteadyTime; at or below 0 (or NaN): every mains pass reloads
    double MainsPresentFor;        ///< seconds of primary power without a break, counted by SleepTime a pass
    bool LowBatterySet;            ///< LowBatteryTurnOffTime is a number: battery low on battery cuts the time
    bool LowBatteryHaltsAtOnce;    ///< ... and at or below 0: the sequence on the first such pass
    bool MainsSteadySet;           ///< MainsSteadyTime above 0: a reload waits for steady mains
    bool batteryLowCut;
    bool scriptFailed;
    bool fallbackRun;
    std::function<void()> shutdownBytesSent;
    std::function<void(const CSignal&)> stateLineBeforeHalt;
    bool stateLineWritten = false;  ///< the latest act() handed its state line to stateLineBeforeHalt
    std::function<double()> clock;
    double ShutDownGraceTime = NAN;  ///< atof of ShutDownGraceTime; NaN when missing or empty (the script is waited for)
    bool GraceSet = false;           ///< ShutDownGraceTime is a number: the script runs beside the loop, watched
    long scriptHandle = -1;          ///< the running ShutDownScript's handle (startShell)
    bool scriptRunning = false;
    bool scriptReturned = false;     ///< the latest script has ended, with scriptStatus
    int scriptStatus = 0;
    bool scriptParses = true;        ///< the shell's -n read the latest script
    double scriptStartedAt = 0;      ///< the clock when the latest script started
    bool takenOver = false;          ///< the host outlived the script: "init 0" on every expired pass
    double LowBatteryLeft = NAN;     ///< on battery with the battery low: LowBatteryTurnOffTime less what passed
    double BatteryFor = 0;           ///< seconds on battery in this outage, a period a pass
    bool heldAtOutageStart = false;  ///< this outage began with less than the full time (held after the last)
    bool restorePending = false;
    double restoreLeft = 0;
    double restoreElapsed = 0;
    bool restoreAcrossBoot = false;
};
