// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <ctime>
#include <string>

/// What the daemon has decided about halting the host, as it keeps it for koraxctl status: whether a halt is
/// planned, when, and why. A plain value; the interpreter fills what it decides, the daemon the clock times.
struct HaltDecision {
    enum class Phase {
        Idle,      ///< primary power present: no halt planned (the time may be held until mains is steady)
        Counting,  ///< on battery: the turn-off time runs down to the shutdown sequence
        Held,      ///< the board reports neither power source: the countdown holds where it stood
        Started,   ///< the shutdown sequence has started, and runs on every pass until the host goes down
    };
    enum class Cause {
        Countdown,   ///< the turn-off time ran down
        BatteryLow,  ///< the battery is low and cut the time left (LowBatteryTurnOffTime)
    };

    Phase phase = Phase::Idle;
    Cause cause = Cause::Countdown;
    double secondsLeft = 0;     ///< the turn-off time left after the pass that decided
    double fullSeconds = NAN;   ///< the full turn-off time (TurnOffTime); NaN: not known (an older daemon's file)
    /// Idle: the time left is held below full, on mains that has not yet stayed MainsSteadyTime after an
    /// outage; the pass that refills it is a new decision.
    bool timeHeld = false;
    /// Counting: passes until the one that starts the sequence; Idle with the time held: until the one that
    /// refills it; -1: none comes.
    long passesLeft = -1;
    unsigned period = 0;        ///< the daemon's pause between passes, in seconds (0: none, or not known)
    std::time_t decidedAt = 0;  ///< when the daemon decided (0: not dated)
    /// Counting: when the sequence is due; Idle with the time held: when it is refilled; Started: when it
    /// started; else 0.
    std::time_t dueAt = 0;
    bool scriptFailed = false;  ///< the shell could not run the ShutDownScript
    bool fallbackRun = false;   ///< "init 0" was run in its place

    /// The same decision, whatever the clock says: the phase, the cause, whether the time is held and what
    /// became of the script. Counting from one pass to the next is the same decision; a refill is not.
    bool sameAs(const HaltDecision& other) const
    {
        return phase == other.phase && cause == other.cause && timeHeld == other.timeHeld &&
               scriptFailed == other.scriptFailed && fallbackRun == other.fallbackRun;
    }

    /// Whether a pass of the daemon should have replaced this decision by now: it was due (a halt, or the
    /// refill of a time held) and the moment has passed by more than a period and OverdueSlack, so no pass
    /// has run since (a daemon that is hung or gone). A decision that is not due is never overdue.
    bool overdueAt(std::time_t now) const;
};

/// Seconds beyond a period that a due decision may wait for its pass before it counts as overdue: each pass
/// takes a moment more than its pause, and a long countdown adds those up (and 1% of its length is allowed).
constexpr double OverdueSlack = 5;

/// The decision as the daemon keeps it in its file: "key: value" lines, times as seconds since the epoch.
std::string haltDecisionText(const HaltDecision& decision);

/// Reads what haltDecisionText() wrote into decision; false when text holds no phase that it knows.
/// Lines it does not know are passed over, so that an older reader still reads a newer file.
bool parseHaltDecision(const std::string& text, HaltDecision& decision);

/// The phase's and the cause's names in the file ("counting", "battery-low").
const char* phaseName(HaltDecision::Phase phase);
const char* causeName(HaltDecision::Cause cause);
