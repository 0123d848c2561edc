// SPDX-License-Identifier: MIT
#include "daemondecision.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jsontext.h"
#include "localclock.h"

namespace koraxctl {

const char* const DaemonDecisionFile = "/run/koraxmonitor/decision";

namespace {

// The local time of day, with the date in front when it is not the day of now.
std::string clockText(std::time_t time, std::time_t now)
{
    std::tm at{};
    std::tm today{};
    localtime_r(&time, &at);
    localtime_r(&now, &today);
    // Both times are broken down in local time, so 23:59 yesterday and 00:01 today count as
    // different days and the first one gets the date in front ("%F %T").
    const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    char text[32];
    // strftime returns 0 when the text does not fit in the 32 bytes, and "?" is shown then.
    if (std::strftime(text, sizeof text, sameDay ? "%T" : "%F %T", &at) == 0) return "?";
    return text;
}

std::string secondsText(double seconds)
{
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so 270.0 prints as "270 s" and
    // 12.5 as "12.5 s".
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// "270 s of 300" where the full time is known, "270 s" where it is not (an older daemon's file).
std::string ofFullText(const HaltDecision& d)
{
    std::string text = secondsText(d.secondsLeft);
    // fullSeconds is NaN when the file gave no full time, and then the " of ..." part is left off
    // rather than printing "nan".
    if (!std::isnan(d.fullSeconds)) {
        char full[32];
        std::snprintf(full, sizeof full, " of %g", d.fullSeconds);
        text += full;
    }
    return text;
}

// A due time for people: "12:47:50, in 3 min 10 s", or "12:47:50, now" once it has come.
std::string dueText(std::time_t due, std::time_t now)
{
    // A left of zero or less reads as "now"; a due time 190 s ahead reads as "in 3 min 10 s".
    const long long left = static_cast<long long>(due - now);
    return clockText(due, now) + (left > 0 ? ", in " + durationText(left) : std::string(", now"));
}

// A decision that no pass has replaced when it should have: what it said, and since when nothing came.
std::string overdueText(const HaltDecision& d, std::time_t now)
{
    // This is how long ago the replacing pass should have come; durationText clamps a negative
    // value to "0 s".
    const std::string ago = durationText(static_cast<long long>(now - d.dueAt)) + " ago";
    const std::string since = ", and has written nothing since: it may be hung (systemctl status koraxmonitor)";
    // Only Counting reads dueAt as a halt time; every other phase words it as the refill time.
    if (d.phase == HaltDecision::Phase::Counting)
        return "out of date: the daemon planned at " + clockText(d.decidedAt, now) + " a halt due at " +
               clockText(d.dueAt, now) + (d.cause == HaltDecision::Cause::BatteryLow ? " (battery low)" : "") +
               ", " + ago + since;
    return "out of date: the daemon held the turn-off time at " + ofFullText(d) + " at " +
           clockText(d.decidedAt, now) + ", to be refilled at " + clockText(d.dueAt, now) + ", " + ago + since;
}

std::string jsonNumber(double value)
{
    // NaN and infinities have no JSON form, so a missing full time becomes null.
    if (!std::isfinite(value)) return "null";
    char text[32];
    // Seventeen significant digits are enough for a double to read back as the same value.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string durationText(long long seconds)
{
    // A due time already past then reads "0 s" rather than a negative count.
    if (seconds < 0) seconds = 0;
    // For example, 3790 s gives 1 h, 3790/60%60 = 3 min and 10 s, which prints as "1 h 3 min 10
    // s"; once hours are shown, minutes are printed even when they are 0.
    const long long hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld h %lld min %lld s", hours, minutes, rest);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%lld min %lld s", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%lld s", rest);
    return text;
}

DaemonDecision readDaemonDecision(const std::string& path)
{
    DaemonDecision found;
    found.path = path;
    // O_NONBLOCK keeps open from waiting when the path is a FIFO, and O_CLOEXEC keeps the
    // descriptor out of any child process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        found.error = errno;
        return found;
    }
    // A few hundred bytes; more is not a decision.
    std::string text;
    char buffer[1024];
    // The loop ends at end of file or once 4096 bytes are held; because the size is checked before
    // each read, the text can end up to one buffer past that.
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            // EINTR is retried. Any other error ends the loop, and the bytes read so far are never
            // parsed.
            if (errno == EINTR) continue;
            found.error = errno;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // When parsing fails, read stays false and error stays 0, which describeDecision reports as a
    // file holding no known decision.
    if (found.error == 0) found.read = parseHaltDecision(text, found.decision);
    return found;
}

std::string describeDecision(const DaemonDecision& found, std::time_t now)
{
    if (!found.read) {
        if (found.error == ENOENT)
            return "no decision kept in " + found.path + ": the daemon is not running, or it is an older one";
        if (found.error != 0) return "cannot read " + found.path + ": " + std::strerror(found.error);
        return found.path + " holds no decision that koraxctl knows";
    }
    const HaltDecision& d = found.decision;
    // Staleness is checked before the phase, so a decision no pass has replaced is never shown as
    // a live plan.
    if (d.overdueAt(now)) return overdueText(d, now);
    switch (d.phase) {
        case HaltDecision::Phase::Idle:
            if (!d.timeHeld)
                return "no halt planned: primary power is present (the turn-off time is full, " +
                       secondsText(d.secondsLeft) + ")";
            // A negative passesLeft or a zero dueAt means that no refill time exists.
            if (d.passesLeft < 0 || d.dueAt == 0)
                return "no halt planned: primary power is present; the turn-off time is held at " + ofFullText(d) +
                       " and is never refilled (see MainsSteadyTime and Sleep)";
            return "no halt planned: primary power is present; the turn-off time is held at " + ofFullText(d) +
                   " until mains has stayed MainsSteadyTime, at " + dueText(d.dueAt, now);
        case HaltDecision::Phase::Held:
            return "no halt planned while the board reports neither power source: the countdown holds at " +
                   ofFullText(d);
        case HaltDecision::Phase::Counting: {
            if (d.passesLeft < 0 || d.dueAt == 0)
                return "on battery, but no halt will come: the turn-off time does not run down (" +
                       secondsText(d.secondsLeft) + " left; see Sleep and TurnOffTime)";
            const long long left = static_cast<long long>(d.dueAt - now);
            return "halt due at " + clockText(d.dueAt, now) +
                   (d.cause == HaltDecision::Cause::BatteryLow ? " (battery low)" : "") +
                   (left > 0 ? ", in " + durationText(left) : std::string(", now")) + ", unless mains returns";
        }
        case HaltDecision::Phase::Started:
            // Started falls through to the text below, which takes dueAt as the moment the
            // sequence started.
            break;
    }
    std::string text = "the shutdown sequence started at " + clockText(d.dueAt, now);
    if (d.cause == HaltDecision::Cause::BatteryLow) text += " (battery low)";
    if (d.scriptFailed) text += "; the shell could not run the ShutDownScript";
    if (d.fallbackRun) text += "; \"init 0\" was run in its place";
    return text;
}

std::string decisionAsJson(const DaemonDecision& found, std::time_t now)
{
    // Any failure, whether a missing file, an OS error or an unknown text, gives a bare null.
    if (!found.read) return "null";
    const HaltDecision& d = found.decision;
    const auto flag = [](bool set) { return set ? "true" : "false"; };
    std::string json = std::string("{\"phase\":") + jsonString(phaseName(d.phase)) +
                       ",\"cause\":" + jsonString(causeName(d.cause)) +
                       ",\"turn_off_time_left\":" + jsonNumber(d.secondsLeft) +
                       ",\"full_turn_off_time\":" + jsonNumber(d.fullSeconds) + ",\"time_held\":" + flag(d.timeHeld) +
                       ",\"decided\":" + (d.decidedAt ? jsonString(LocalClock::iso(d.decidedAt)) : "null");
    // A time is written only for Started, or for Counting with passesLeft >= 0, and only when
    // dueAt is set. Idle and Held still get a "halt_due":null key.
    const bool dated = d.dueAt != 0 && (d.phase == HaltDecision::Phase::Started ||
                                        (d.phase == HaltDecision::Phase::Counting && d.passesLeft >= 0));
    json += std::string(",\"") + (d.phase == HaltDecision::Phase::Started ? "started" : "halt_due") +
            "\":" + (dated ? jsonString(LocalClock::iso(d.dueAt)) : "null");
    if (d.phase == HaltDecision::Phase::Counting)
        json += ",\"halt_due_in\":" + (dated ? std::to_string(std::max<long long>(0, d.dueAt - now)) : "null");
    // The refill_due key appears only in Idle, and it is null unless the time is held and a refill
    // time is set.
    const bool refills = d.phase == HaltDecision::Phase::Idle && d.timeHeld && d.passesLeft >= 0 && d.dueAt != 0;
    if (d.phase == HaltDecision::Phase::Idle)
        json += std::string(",\"refill_due\":") + (refills ? jsonString(LocalClock::iso(d.dueAt)) : "null");
    // stale uses the same overdueAt check that describeDecision applies first.
    return json + ",\"stale\":" + flag(d.overdueAt(now)) + ",\"script_failed\":" + flag(d.scriptFailed) +
           ",\"fallback_run\":" + flag(d.fallbackRun) + "}";
}

}  // namespace koraxctl
