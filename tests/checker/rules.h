// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "cconfigreader.h"
#include "csignal.h"
#include "loop.h"

// The promises that every pass is checked against, written from the daemon's rules: the poll and its
// record, the event commands, the countdown and the shutdown sequence, the state lines, the messages.
namespace checker {

/// The settings as the rules read them.
struct Settings {
    double turnOffTime;          ///< atof of TurnOffTime
    double sleepTime;            ///< atof of Sleep
    std::string shutdownScript;  ///< ShutDownScript; empty: "init 0"
    std::string logfile;         ///< Logfile; empty: no log
    std::string events[3];       ///< the PRI_POW, SEC_POW and BAT_LOW commands
    double lowBatteryTime;       ///< atof of LowBatteryTurnOffTime; NaN when missing or empty (no cut)
    double mainsSteadyTime;      ///< atof of MainsSteadyTime; at or below 0, or NaN: every mains pass reloads
    double graceTime;            ///< atof of ShutDownGraceTime; NaN when missing or empty (the script is waited for)
    double pause;                ///< atoi of Sleep, 0 for a negative one: the loop's pause, the clock's step a pass
    bool scriptHangs = false;    ///< the row's script, started beside the loop, never ends (the shell's, not a setting)

    static Settings from(const VarMap& VARS);
};

/// The three conditions and their text, as a status byte gives them.
struct Status {
    bool pri = false;
    bool sec = false;
    bool bat = false;

    static Status of(int byte);
    static Status of(const CSignal& record);
    /// Secondary power without primary power: the state in which the countdown counts.
    bool onBattery() const { return sec && !pri; }
    bool operator==(const Status& other) const { return pri == other.pri && sec == other.sec && bat == other.bat; }
    bool operator!=(const Status& other) const { return !(*this == other); }
    /// "PRI_POW ", "SEC_POW ", "BAT_LOW " for the conditions present, in this order.
    std::string text() const;
};

/// What the rules say the daemon knows after a number of passes; advanced by step() after every pass.
struct RuleState {
    int pass = 0;                    ///< passes run so far
    Status lastGood;                 ///< the last status byte read, decoded (none before the first)
    CSignal record;                  ///< the loop's record after the previous pass, as the daemon had it
    double remaining = 0;            ///< the countdown: full at start-up and on steady mains, less a period per pass
                                     ///< on battery, at most the battery-low time on battery with the battery low
    int batteryRun = 0;              ///< passes on battery since start-up or the last full reload
    bool entryWritten = false;       ///< the dated shutdown entry is done since start-up or the last full reload
    bool scriptRun = false;          ///< the shutdown script has been run since start-up or the last full reload
    double mainsFor = 0;             ///< seconds of primary power without a break, a period a pass after its first
    int lowRun = -1;                 ///< passes on battery since the first with the battery low; -1: not in such a run
    double lowLeft = NAN;            ///< on battery with the battery low without a break: LowBatteryTurnOffTime less a
                                     ///< period a pass since the first such pass; NaN otherwise
    bool takenOver = false;          ///< the host outlived its script: "init 0" on every due pass
    double batterySinceSteady = 0;   ///< seconds counted on battery since start-up or the last steady mains
    bool monitorLinked = true;       ///< the monitor holds a board link
    bool interpreterLinked = false;  ///< the interpreter holds its own board link
    bool pollFailing = false;        ///< the latest poll failed (and that was reported)
    double scriptStartedAt = 0;      ///< the clock when this expiry's ShutDownScript started: the grace counts from it
    bool scriptRunning = false;      ///< a ShutDownScript started beside the loop has not ended, as the daemon knows
    bool restartedSinceSteady = false;  ///< the daemon restarted since start-up or the last steady mains

    static RuleState atStartUp(const Settings& settings, bool startUpOpenFailed);
    /// The daemon started again after the passes that gave before (the board link opens): what it knows
    /// begins again, but for the turn-off time left, which it kept; the time on battery counts on.
    static RuleState afterRestart(const Settings& settings, const RuleState& before);
};

/// One pass as the properties see it: the state before it, the answer, what happened.
struct PassView {
    const Settings& settings;
    const RuleState& before;
    const Answer& answer;
    const PassEffects& effects;

    /// The status after the pass by the rules: the answer decoded, or the last good one on a failure.
    Status status() const;
    /// The countdown of this pass by the rules, before the test: after the reload (or the hold) and the cut.
    struct Countdown {
        double remaining;
        bool reloaded;  ///< a full reload: steady mains (any mains without MainsSteadyTime)
        double mainsFor;
    };
    Countdown countdown() const;
    /// The battery-low time left on this pass, before it is counted (NaN: not low on battery).
    double lowLeft() const;
    /// The clock at this pass: a pause for every pass before it.
    double clock() const { return before.pass * settings.pause; }
    /// On a due pass after the ShutDownScript started: ShutDownGraceTime has passed since, or the battery is
    /// low and its time has run out, so the daemon runs "init 0" itself (on the first such pass).
    bool takesOver() const;
    /// ShutDownGraceTime has passed since this expiry's script started.
    bool graceOver() const;
    /// The due pass that starts this expiry's ShutDownScript (a script that still runs is not started twice).
    bool startsScript() const;
    /// The shutdown sequence is due on this pass by the countdown rule.
    bool due() const;
    /// The calls of the pass that belong to its status poll, and those after it.
    std::size_t pollCallCount() const;
};

/// A broken promise: which property, and what was seen.
struct Violation {
    std::string property;
    std::string detail;
};

/// Every property, in the order they are reported; an empty list when the pass kept every promise.
std::vector<Violation> checkPass(const PassView& view);

/// What a restart's start-up did that it must not: lines in the log or on standard error.
std::vector<Violation> checkRestart(const PassEffects& startUp);

/// The state after the pass.
RuleState step(const PassView& view);

/// One line that says what the pass did, for counterexamples.
std::string describePass(const PassView& view);

/// The names of the properties, for the report.
const std::vector<std::string>& propertyNames();

}  // namespace checker
