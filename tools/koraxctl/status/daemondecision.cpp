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
    const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    char text[32];
    if (std::strftime(text, sizeof text, sameDay ? "%T" : "%F %T", &at) == 0) return "?";
    return text;
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string jsonNumber(double value)
{
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string durationText(long long seconds)
{
    if (seconds < 0) seconds = 0;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        found.error = errno;
        return found;
    }
    // A few hundred bytes; more is not a decision.
    std::string text;
    char buffer[1024];
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            found.error = errno;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
    switch (d.phase) {
        case HaltDecision::Phase::Idle:
            return "no halt planned: primary power is present (the turn-off time is full, " +
                   secondsText(d.secondsLeft) + ")";
        case HaltDecision::Phase::Held:
            return "no halt planned while the board reports neither power source: the countdown holds at " +
                   secondsText(d.secondsLeft);
        case HaltDecision::Phase::Counting: {
            if (d.passesLeft < 0 || d.dueAt == 0)
                return "on battery, but no halt will come: the turn-off time does not run down (" +
                       secondsText(d.secondsLeft) + " left; see Sleep and TurnOffTime)";
            const char* cause = d.cause == HaltDecision::Cause::BatteryLow ? " (battery low)" : "";
            const long long left = static_cast<long long>(d.dueAt - now);
            return "halt due at " + clockText(d.dueAt, now) + cause +
                   (left > 0 ? ", in " + durationText(left) : std::string(", now")) + ", unless mains returns";
        }
        case HaltDecision::Phase::Started:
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
    if (!found.read) return "null";
    const HaltDecision& d = found.decision;
    const auto flag = [](bool set) { return set ? "true" : "false"; };
    std::string json = std::string("{\"phase\":") + jsonString(phaseName(d.phase)) +
                       ",\"cause\":" + jsonString(causeName(d.cause)) +
                       ",\"turn_off_time_left\":" + jsonNumber(d.secondsLeft) +
                       ",\"decided\":" + (d.decidedAt ? jsonString(LocalClock::iso(d.decidedAt)) : "null");
    const bool dated = d.dueAt != 0 && (d.phase == HaltDecision::Phase::Started ||
                                        (d.phase == HaltDecision::Phase::Counting && d.passesLeft >= 0));
    json += std::string(",\"") + (d.phase == HaltDecision::Phase::Started ? "started" : "halt_due") +
            "\":" + (dated ? jsonString(LocalClock::iso(d.dueAt)) : "null");
    if (d.phase == HaltDecision::Phase::Counting)
        json += ",\"halt_due_in\":" + (dated ? std::to_string(std::max<long long>(0, d.dueAt - now)) : "null");
    return json + ",\"script_failed\":" + flag(d.scriptFailed) + ",\"fallback_run\":" + flag(d.fallbackRun) + "}";
}

}  // namespace koraxctl
