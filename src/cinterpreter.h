// SPDX-License-Identifier: MIT
#pragma once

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

    /// What the interpreter has decided about halting the host for the current record, as the latest act()
    /// (or setVARS) left it; not dated, the daemon dates it. Started once the sequence has run in this expiry.
    HaltDecision getDecision() const;

    /// USVHandle = a new link to the board at 0x18, for the shutdown bytes.
    void initSetupWiringPi();

private:
    // Flags a change of one condition and starts its command when the condition has come on.
    void checkCondition(bool last, bool now, const char* key);
    // Starts the command of key (PRI_POW_OFF and the like) when the condition has gone off.
    void checkConditionOff(bool last, bool now, const char* key);
    // Hands the value of key, with " &" appended, to the shell, unless it is empty.
    void startCommandOf(const char* key);
    // The dated entry, the shutdown bytes to the board, then the shutdown script or "init 0".
    void runShutdownSequence();

    VarMap VARS;
    CSignal lastState;
    CSignal actState;
    bool statechange;
    bool shutdownScriptstarted;
    bool shutdownEntry;
    int USVHandle;
    double TurnOffTime;
    double SleepTime;
    double FullTurnOffTime;  ///< atof of the TurnOffTime setting: what a pass on mains reloads
};
