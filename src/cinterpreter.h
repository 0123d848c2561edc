// SPDX-License-Identifier: MIT
#pragma once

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
};
