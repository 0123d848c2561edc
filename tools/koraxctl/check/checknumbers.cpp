// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "checkcontext.h"
#include "laststage.h"

// The numbers: the daemon pauses atoi(Sleep) seconds but counts atof(Sleep) down per pass, and reads
// TurnOffTime with atof; what either makes of a value that is not a plain positive number.
namespace koraxctl {

namespace {

// A number as atof and atoi read it.
struct NumberReading {
    // False when strtod stops at the first byte, as for "", "abc" or " min"; atof then gives 0.
    bool found;        // atof found a number at all
    double asDouble;   // atof
    // atoi reads only an optional sign and decimal digits. So "1e3" gives 1 here but 1000 as a
    // double, and "0x10" gives 0 here but 16 to strtod.
    int asInt;         // atoi
    // Left empty when no number was found, so a value of plain text never counts as trailing text.
    std::string rest;  // what follows the number, blanks at the end left out
};

// strtod stands in for atof because atof reads the same way but gives no end pointer. The end
// pointer is what tells found and rest apart. For "5 min": found, asDouble 5, asInt 5, rest "min".
NumberReading readNumber(const std::string& value)
{
    NumberReading reading;
    char* end = nullptr;
    reading.asDouble = std::strtod(value.c_str(), &end);
    reading.found = end != value.c_str();
    reading.asInt = std::atoi(value.c_str());
    // Blanks after the number are cut off, so "30 " has an empty rest and is not reported as
    // trailing text.
    reading.rest = reading.found ? trimBlanks(std::string(end)) : "";
    return reading;
}

// The "%g" format keeps six significant digits and switches to an exponent for large or small
// values. For example, 1000000 is shown as "1e+06" and 0.5 as "0.5".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// 31,536,000 seconds; leap days are left out. It is the line past which MainsSteadyTime and
// ShutDownGraceTime count as never ending.
constexpr double SecondsInAYear = 365.0 * 24 * 3600;

// "about 32 years", "a year or more".
std::string yearsText(double seconds)
{
    // Both callers pass only values at or above SecondsInAYear, so years is at least 1 here. That
    // is why everything under 2 years reads as "a year or more".
    const double years = seconds / SecondsInAYear;
    if (years < 2) return "a year or more";
    char text[48];
    // "%.0f" would print every digit of a huge count and be cut at the 48 bytes, so "%g" takes
    // over from a million years. For example, 1e9 s is 31.7 years and prints "about 32 years".
    std::snprintf(text, sizeof text, years < 1e6 ? "about %.0f years" : "some %g years", years);
    return text;
}

// "5 min" reads as 5 s: the daemon does not do what the file seems to say, so it is an error.
void trailingText(CheckContext& check, const SettingsEntry& entry, const NumberReading& reading)
{
    // An error rather than a warning, because the daemon acts on a different number than the file
    // seems to give.
    if (!reading.rest.empty())
        check.Found.fail(entry.line, entry.key + " " + quoted(entry.value) + ": only the number at its start counts, " +
                                         quoted(reading.rest) + " is ignored: the daemon reads " +
                                         number(reading.asDouble) + " s (write the seconds alone)");
}

// The last stage's own rule: a RestartOnMains and a poll period that cannot fit in the time that systemd
// gives it leave a host whose mains is back powered off.
void restartFits(CheckContext& check, const SettingsEntry& entry)
{
    // The check uses only RestartOnMains and the table's Sleep, with "poweroff" as the action. It
    // builds a LastStage from them and asks that LastStage whether it fits.
    const LastStage stage({{"RestartOnMains", entry.value}, {"Sleep", lookupValue(check.Table, "Sleep")}}, "poweroff");
    if (stage.fitsTimeLimit()) return;
    // The delay is clamped at 0, so a negative RestartOnMains is shown as mains back at 0 s,
    // matching the "counts as 0" warning given before.
    const double delay = std::max(0.0, stage.restartDelay());
    check.Found.warn(entry.line, "RestartOnMains " + quoted(entry.value) + " leaves the last stage too little time: " +
                                     "it waits " + number(LastStageWait) + " s of the " +
                                     number(LastStageTimeLimit) +
                                     " s that systemd gives it, from soon after the shutdown bytes, then powers the "
                                     "host off, and mains back at " + number(delay) + " s is seen up to " +
                                     std::to_string(stage.pollPeriod()) +
                                     " s later (it polls every Sleep), with a few seconds more to restart; keep "
                                     "RestartOnMains + Sleep at or below " +
                                     number(LastStageWait - LastStageMargin));
}

}  // namespace

// The order of the tests matters. NaN compares false with everything, so it is caught before any
// comparison. ±inf is caught before the sign test, so "-inf" gets the infinite message. Only a
// value that passes every test is checked for trailing text.
void checkSleep(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("Sleep");
    if (!entry) {
        check.Found.fail(0,
                         "no Sleep: the daemon polls without a pause, and on battery the turn-off time is never "
                         "counted down, so the host is never shut down");
        return;
    }
    // Sleep is read twice, once as atoi for the pause and once as atof for the countdown. Each
    // branch below names the reading it depends on.
    const NumberReading reading = readNumber(entry->value);
    const std::string shown = "Sleep " + quoted(entry->value);
    if (!reading.found) {
        check.Found.fail(entry->line, shown +
                                          " is not a number: the daemon polls without a pause, and on battery the "
                                          "turn-off time is never counted down");
    } else if (std::isnan(reading.asDouble)) {
        check.Found.fail(entry->line, shown +
                                          " is not a number to atof: no pause (atoi reads 0), and the turn-off "
                                          "time becomes nan on battery, so the host is never shut down");
    } else if (std::isinf(reading.asDouble)) {
        // atoi stops at the letters of "inf", so the pause it shows is normally 0.
        check.Found.fail(entry->line, shown + " is infinite to atof: no pause (atoi reads " +
                                          std::to_string(reading.asInt) + "), and the countdown subtracts " +
                                          number(reading.asDouble) + " per pass on battery");
    } else if (reading.asDouble < 0) {
        check.Found.fail(entry->line, shown +
                                          " is negative: the daemon polls without a pause, and on battery the "
                                          "turn-off time grows instead of running out");
    } else if (reading.asDouble == 0) {
        check.Found.fail(entry->line, shown +
                                          " is 0: the daemon polls without a pause, using a whole core, and on "
                                          "battery the turn-off time never runs out");
    } else if (reading.asInt <= 0) {
        // This catches values between 0 and 1, such as "0.5": atoi gives 0, so there is no pause,
        // yet 0.5 s is counted down on every pass.
        check.Found.fail(entry->line, shown + ": the daemon polls without a pause (atoi reads " +
                                          std::to_string(reading.asInt) + ") but counts " + number(reading.asDouble) +
                                          " s down per pass (atof), so the turn-off time runs out almost at once");
    } else if (reading.asDouble != reading.asInt) {
        // For example, "2.5" pauses 2 s but counts 2.5 s. "1e3" pauses 1 s but counts 1000 s.
        // Trailing text is not reported on this branch.
        check.Found.warn(entry->line, shown + ": the daemon pauses " + std::to_string(reading.asInt) +
                                          " s between passes (atoi) but counts " + number(reading.asDouble) +
                                          " s down per pass (atof)");
    } else {
        trailingText(check, *entry, reading);
    }
}

void checkTurnOffTime(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("TurnOffTime");
    if (!entry) {
        check.Found.fail(0,
                         "no TurnOffTime: it reads as 0, so the shutdown sequence runs at the first pass on battery");
        return;
    }
    const NumberReading reading = readNumber(entry->value);
    const std::string shown = "TurnOffTime " + quoted(entry->value);
    // If Sleep is absent or not a number, found is false and the comparison with one Sleep is
    // skipped.
    const NumberReading sleep = readNumber(lookupValue(check.Table, "Sleep"));
    if (!reading.found) {
        check.Found.fail(entry->line, shown +
                                          " is not a number: it reads as 0, so the shutdown sequence runs at the "
                                          "first pass on battery");
    } else if (std::isnan(reading.asDouble) || reading.asDouble == HUGE_VAL) {
        check.Found.fail(entry->line, shown +
                                          " never runs out: the daemon never shuts the host down, and the "
                                          "battery is drained");
    } else if (reading.asDouble <= 0) {
        check.Found.fail(entry->line, shown +
                                          " is at or below 0: the shutdown sequence runs at the first pass on "
                                          "battery");
    } else if (sleep.found && std::isfinite(sleep.asDouble) && reading.asDouble < sleep.asDouble) {
        check.Found.warn(entry->line, shown + " is shorter than one Sleep (" + number(sleep.asDouble) +
                                          "): the shutdown sequence runs at the second pass on battery");
        trailingText(check, *entry, reading);
    } else {
        trailingText(check, *entry, reading);
    }
}

// This check stays silent when the key is absent. An empty value only earns a note, unlike
// TurnOffTime, where an absent key is an error.
void checkLowBatteryTurnOffTime(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("LowBatteryTurnOffTime");
    if (!entry) return;
    const std::string shown = "LowBatteryTurnOffTime " + quoted(entry->value);
    if (entry->value.empty()) {
        check.Found.note(entry->line, "LowBatteryTurnOffTime is empty: battery low does not shorten the countdown");
        return;
    }
    const NumberReading reading = readNumber(entry->value);
    // The comparison needs a TurnOffTime that reads as a number other than NaN. An infinite
    // TurnOffTime makes every finite value here pass.
    const NumberReading full = readNumber(lookupValue(check.Table, "TurnOffTime"));
    if (!reading.found) {
        check.Found.warn(entry->line, shown +
                                          " is not a number: it reads as 0, so the shutdown sequence runs at the "
                                          "first pass on battery with the battery low");
    } else if (std::isnan(reading.asDouble)) {
        check.Found.warn(entry->line, shown + " is not a number to atof: battery low never shortens the countdown");
    } else if (reading.asDouble < 0) {
        check.Found.warn(entry->line, shown +
                                          " is negative: it acts as 0, the shutdown sequence at the first pass on "
                                          "battery with the battery low; write 0");
    } else if (full.found && !std::isnan(full.asDouble) && reading.asDouble > full.asDouble) {
        check.Found.warn(entry->line, shown + " is above TurnOffTime (" + number(full.asDouble) +
                                          "): battery low never shortens the countdown");
    } else {
        trailingText(check, *entry, reading);
    }
}

// An absent or empty key stays silent. The NaN test comes before the sign test, and the sign test
// comes before the infinity test, so "-inf" is reported as negative and only +inf as infinite.
void checkMainsSteadyTime(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("MainsSteadyTime");
    if (!entry || entry->value.empty()) return;
    const NumberReading reading = readNumber(entry->value);
    const std::string shown = "MainsSteadyTime " + quoted(entry->value);
    if (!reading.found) {
        check.Found.warn(entry->line, shown +
                                          " is not a number: it reads as 0, so every pass on mains refills the "
                                          "turn-off time and flickering mains can drain the battery");
    } else if (std::isnan(reading.asDouble)) {
        check.Found.warn(entry->line,
                         shown + " is not a number to atof: every pass on mains refills the turn-off time");
    } else if (reading.asDouble < 0) {
        check.Found.warn(entry->line, shown +
                                          " is negative: every pass on mains refills the turn-off time, as without "
                                          "it");
    } else if (std::isinf(reading.asDouble)) {
        check.Found.warn(entry->line, shown +
                                          " is infinite: the turn-off time is never refilled, so each outage goes "
                                          "on from where the last one ended");
    } else if (reading.asDouble >= SecondsInAYear) {
        // Mains that stays for years is mains that never stays: as good as infinite.
        check.Found.warn(entry->line, shown + " is " + yearsText(reading.asDouble) +
                                          ": the turn-off time is never refilled in practice, so each outage goes "
                                          "on from where the last one ended");
        trailingText(check, *entry, reading);
    } else {
        trailingText(check, *entry, reading);
    }
}

// The message for zero and negative values is built before the ShutDownScript test. An invalid
// grace time is still ignored when no script is set.
void checkShutDownGraceTime(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("ShutDownGraceTime");
    if (!entry || entry->value.empty()) return;
    const NumberReading reading = readNumber(entry->value);
    const std::string shown = "ShutDownGraceTime " + quoted(entry->value);
    const std::string atOnce = "the daemon runs \"init 0\" on the first pass after the ShutDownScript started, "
                               "whatever the script is doing";
    // Without a script there is nothing to wait for ("init 0" runs at once); the shipped settings keep the key
    // for the day a script is added.
    if (commandValue(check.Table, "ShutDownScript").empty()) return;
    if (!reading.found) {
        check.Found.warn(entry->line, shown + " is not a number: it reads as 0, so " + atOnce);
    } else if (std::isnan(reading.asDouble)) {
        check.Found.warn(entry->line, shown +
                                          " is not a number to atof: the script is waited for, as without the key, "
                                          "and one that hangs stops every pass");
    } else if (reading.asDouble <= 0) {
        // This also covers "-inf", which is below 0.
        check.Found.warn(entry->line, shown + " is " + (reading.asDouble < 0 ? "negative" : "0") + ": " + atOnce);
    } else if (std::isinf(reading.asDouble) || reading.asDouble >= SecondsInAYear) {
        check.Found.warn(entry->line, shown +
                                          ": \"init 0\" never follows a script that hangs or returns without "
                                          "halting, but for battery low");
    } else {
        trailingText(check, *entry, reading);
    }
}

// NaN and ±inf end the check early, because the host never restarts then. Every other outcome,
// including a value that is not a number or is negative, goes on to restartFits.
void checkRestartOnMains(CheckContext& check)
{
    const SettingsEntry* entry = check.entryOf("RestartOnMains");
    // Missing or empty: the last stage does nothing and the host powers off, as it always has.
    if (!entry || entry->value.empty()) return;
    const NumberReading reading = readNumber(entry->value);
    const std::string shown = "RestartOnMains " + quoted(entry->value);
    const std::string atOnce = "the last stage restarts the host as soon as mains is back, even right after the "
                               "shutdown bytes, when a board that cuts power some seconds after them may cut the "
                               "booting Pi";
    if (!reading.found) {
        check.Found.warn(entry->line, shown + " is not a number: it reads as 0, so " + atOnce);
    } else if (std::isnan(reading.asDouble) || std::isinf(reading.asDouble)) {
        check.Found.warn(entry->line, shown + ": the last stage never restarts the host, it powers off");
        return;
    } else if (reading.asDouble < 0) {
        check.Found.warn(entry->line, shown + " is negative: it counts as 0, so " + atOnce);
    } else if (reading.asDouble == 0) {
        // Only a note, since a 0 s restart is written out on purpose; a negative value or text
        // reaches the same behaviour only by accident.
        check.Found.note(entry->line, shown + ": " + atOnce);
        trailingText(check, *entry, reading);
    } else {
        trailingText(check, *entry, reading);
    }
    // This hands the raw value text to LastStage, not the parsed number. It is reached for every
    // value except NaN and ±inf.
    restartFits(check, *entry);
}

}  // namespace koraxctl
