// SPDX-License-Identifier: MIT
#include "haltdecision.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The seconds as the file says them: whole where they are whole, "nan" or "inf" as printf says them.
std::string secondsText(double seconds)
{
    char text[32];
    // %.17g prints enough digits for the text to read back as the same double: 30 prints as "30"
    // and 0.1 as "0.10000000000000001".
    std::snprintf(text, sizeof text, "%.17g", seconds);
    return text;
}

bool readLong(const std::string& text, long long& value)
{
    // strtoll on "" consumes nothing and leaves end on the terminator, so without this check an
    // empty value would read as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // errno is cleared so that only this call's ERANGE, from a value out of range, rejects the
    // text.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    // Anything after the digits, as in "12s", fails the end check and rejects the value.
    return errno == 0 && end && *end == '\0';
}

}  // namespace

const char* phaseName(HaltDecision::Phase phase)
{
    switch (phase) {
        case HaltDecision::Phase::Counting:
            return "counting";
        case HaltDecision::Phase::Held:
            return "held";
        case HaltDecision::Phase::Started:
            return "started";
        case HaltDecision::Phase::Idle:
            break;
    }
    // Idle and any value outside the enum share this name.
    return "idle";
}

const char* causeName(HaltDecision::Cause cause)
{
    // Every cause but BatteryLow is written as "countdown".
    return cause == HaltDecision::Cause::BatteryLow ? "battery-low" : "countdown";
}

std::string haltDecisionText(const HaltDecision& decision)
{
    std::string text;
    text += std::string("phase: ") + phaseName(decision.phase) + "\n";
    text += std::string("cause: ") + causeName(decision.cause) + "\n";
    text += "turn_off_time_left: " + secondsText(decision.secondsLeft) + "\n";
    text += "full_turn_off_time: " + secondsText(decision.fullSeconds) + "\n";
    text += std::string("time_held: ") + (decision.timeHeld ? "yes" : "no") + "\n";
    text += "passes_left: " + std::to_string(decision.passesLeft) + "\n";
    text += "period: " + std::to_string(decision.period) + "\n";
    // std::time_t is widened to long long so std::to_string has one overload to pick, whatever the
    // platform's time_t is.
    text += "decided: " + std::to_string(static_cast<long long>(decision.decidedAt)) + "\n";
    text += "due: " + std::to_string(static_cast<long long>(decision.dueAt)) + "\n";
    text += std::string("script_failed: ") + (decision.scriptFailed ? "yes" : "no") + "\n";
    text += std::string("fallback_run: ") + (decision.fallbackRun ? "yes" : "no") + "\n";
    return text;
}

bool parseHaltDecision(const std::string& text, HaltDecision& decision)
{
    // Fields are gathered into a fresh default, so a text without a known phase leaves the
    // caller's decision untouched.
    HaltDecision read;
    bool phaseKnown = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first ": " splits a line, so a value may itself hold ": ".
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        long long number = 0;
        if (key == "phase") {
            // An unknown phase name sets nothing, and if no other phase line matches, the whole
            // parse fails.
            for (const HaltDecision::Phase phase : {HaltDecision::Phase::Idle, HaltDecision::Phase::Counting,
                                                    HaltDecision::Phase::Held, HaltDecision::Phase::Started})
                if (value == phaseName(phase)) {
                    read.phase = phase;
                    phaseKnown = true;
                }
        } else if (key == "cause") {
            // An unknown cause reads as Countdown.
            read.cause = value == causeName(HaltDecision::Cause::BatteryLow) ? HaltDecision::Cause::BatteryLow
                                                                             : HaltDecision::Cause::Countdown;
        } else if (key == "turn_off_time_left") {
            // strtod is not checked: garbage reads as 0, while "nan" and "inf" read back as
            // written.
            read.secondsLeft = std::strtod(value.c_str(), nullptr);
        } else if (key == "full_turn_off_time") {
            read.fullSeconds = std::strtod(value.c_str(), nullptr);
        } else if (key == "time_held") {
            read.timeHeld = value == "yes";
        } else if (key == "passes_left" && readLong(value, number)) {
            read.passesLeft = static_cast<long>(number);
        } else if (key == "period" && readLong(value, number) && number >= 0 && number <= 0xffffffffLL) {
            read.period = static_cast<unsigned>(number);
        } else if (key == "decided" && readLong(value, number)) {
            read.decidedAt = static_cast<std::time_t>(number);
        } else if (key == "due" && readLong(value, number)) {
            read.dueAt = static_cast<std::time_t>(number);
        } else if (key == "script_failed") {
            read.scriptFailed = value == "yes";
        } else if (key == "fallback_run") {
            read.fallbackRun = value == "yes";
        }
    }
    // When a key repeats, its last line wins.
    if (phaseKnown) decision = read;
    return phaseKnown;
}

bool HaltDecision::overdueAt(std::time_t now) const
{
    // The same cases that publish() dates qualify here. An undated decision, a dueAt of 0, or a
    // passesLeft of -1 is never overdue.
    const bool due = (phase == Phase::Counting || (phase == Phase::Idle && timeHeld)) && passesLeft >= 0 &&
                     dueAt != 0 && decidedAt != 0;
    if (!due) return false;
    const double waited = std::difftime(now, dueAt);
    // For example, with period 10, decided at T and due at T+300, the allowance is 10+5+3 = 18 s,
    // so the decision is overdue once now passes T+318.
    return waited > period + OverdueSlack + std::difftime(dueAt, decidedAt) / 100;
}
