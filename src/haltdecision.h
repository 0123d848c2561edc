// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <string>

/// What the daemon has decided about halting the host, as it keeps it for koraxctl status: whether a halt is
/// planned, when, and why. A plain value; the interpreter fills what it decides, the daemon the clock times.
struct HaltDecision {
    enum class Phase {
        Idle,      ///< primary power present: no halt planned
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
    long passesLeft = -1;       ///< Counting: passes until the one that starts the sequence; -1: none comes
    std::time_t decidedAt = 0;  ///< when the daemon decided (0: not dated)
    std::time_t dueAt = 0;      ///< Counting: when the sequence is due; Started: when it started; else 0
    bool scriptFailed = false;  ///< the shell could not run the ShutDownScript
    bool fallbackRun = false;   ///< "init 0" was run in its place

    /// The same decision, whatever the clock says: the phase, the cause and what became of the script.
    /// Counting from one pass to the next is the same decision.
    bool sameAs(const HaltDecision& other) const
    {
        return phase == other.phase && cause == other.cause && scriptFailed == other.scriptFailed &&
               fallbackRun == other.fallbackRun;
    }
};

/// The decision as the daemon keeps it in its file: "key: value" lines, times as seconds since the epoch.
std::string haltDecisionText(const HaltDecision& decision);

/// Reads what haltDecisionText() wrote into decision; false when text holds no phase that it knows.
/// Lines it does not know are passed over, so that an older reader still reads a newer file.
bool parseHaltDecision(const std::string& text, HaltDecision& decision);

/// The phase's and the cause's names in the file ("counting", "battery-low").
const char* phaseName(HaltDecision::Phase phase);
const char* causeName(HaltDecision::Cause cause);
