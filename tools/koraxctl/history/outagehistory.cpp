// SPDX-License-Identifier: MIT
// The daemon writes a state line on every change and, at its first pass, whenever any condition is present;
// so two equal state lines in a row mean that it started again. Whether the host booted in between, the
// host's own boot records tell; where they cannot, the reading says unknown rather than guess.
#include "outagehistory.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "clogger.h"

namespace koraxctl {

namespace {

constexpr std::size_t ProblemsKeptPerFile = 20;

bool sameConditions(const LogLine& a, const LogLine& b)
{
    return a.PRI_POW == b.PRI_POW && a.SEC_POW == b.SEC_POW && a.BAT_LOW == b.BAT_LOW;
}

}  // namespace

const char* endingName(Ending ending)
{
    switch (ending) {
        case Ending::Mains:
            return "mains";
        case Ending::Shutdown:
            return "shutdown";
        case Ending::HostDown:
            return "host-down";
        case Ending::Ongoing:
            return "ongoing";
        case Ending::Unknown:
            break;
    }
    return "unknown";
}

OutageHistory::OutageHistory(const BootRecords* boots, std::time_t since, std::size_t keep)
    : Boots(boots), Since(since), Keep(keep)
{
    if (Boots && Boots->known) {
        BootTimes = Boots->boots;
        std::sort(BootTimes.begin(), BootTimes.end());
    }
}

bool OutageHistory::anyFileRead() const
{
    return std::any_of(Files.begin(), Files.end(), [](const LogFileSummary& f) { return f.read; });
}

OutageHistory::Boot OutageHistory::bootBetween(std::time_t from, std::time_t to) const
{
    if (!Boots || !Boots->known) return Boot::Unknown;
    if (to < from) std::swap(from, to);
    const auto next = std::upper_bound(BootTimes.begin(), BootTimes.end(), from);
    if (next != BootTimes.end() && *next <= to) return Boot::Yes;
    // No boot listed: that tells only for the time that the records cover.
    return from >= Boots->since ? Boot::No : Boot::Unknown;
}

void OutageHistory::problem(const std::string& text)
{
    if (ProblemsInFile++ >= ProblemsKeptPerFile) {
        ++ProblemsNotKept;
        return;
    }
    Problems.push_back({Files.back().path, Files.back().lines, text});
}

void OutageHistory::beginFile(const std::string& path, bool read, const std::string& why)
{
    Files.push_back({path, 0, 0, read});
    ProblemsInFile = 0;
    if (!read) problem("cannot read: " + why);
}

// Named always, past the limit of a file's problems: it says why the rest of the file is missing.
void OutageHistory::fileFault(const std::string& text)
{
    Problems.push_back({Files.back().path, Files.back().lines, text});
}

void OutageHistory::close(Ending ending)
{
    Current.ended = ending;
    LastShutdownKept = false;
    if (Since < 0 || Current.start >= Since) {
        const Outage& o = Current;
        ++Totals.transfers;
        Totals.secondsOnBattery += o.seconds;
        if (!Totals.longest || o.seconds > Totals.longest->seconds) Totals.longest = o;
        Totals.lastTransfer = o;
        if (o.ended == Ending::Mains) Totals.lastReturn = o;
        if (o.ended == Ending::HostDown) {
            ++Totals.hostDowns;
            HostDowns.push_back(o);
        }
        if (o.batteryLowAfter >= 0 &&
            (!Totals.shortestToBatteryLow || o.batteryLowAfter < Totals.shortestToBatteryLow->batteryLowAfter))
            Totals.shortestToBatteryLow = o;
        if (Observer) Observer(o);
        Outages.push_back(o);
        if (Keep > 0 && Outages.size() > Keep) Outages.pop_front();
        LastShutdownKept = ending == Ending::Shutdown;
    }
    Now = ending == Ending::Shutdown ? Phase::AfterShutdown : Phase::Normal;
}

void OutageHistory::line(const char* data, std::size_t size, bool complete)
{
    LogFileSummary& file = Files.back();
    ++file.lines;
    if (!complete) {
        ++file.badLines;
        problem("truncated last line (no line feed)");
        return;
    }
    LogLine parsed = parseLogLine(data, size);
    if (parsed.kind == LogLine::Kind::Bad) {
        // A crash can leave NUL bytes where the file system had allotted room; the daemon's next line is
        // appended after them, and it is the one that tells of the boot.
        const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
        if (!nul) {
            ++file.badLines;
            problem(parsed.problem);
            return;
        }
        const char* last = data + size;
        while (last > data && last[-1] != '\0') --last;
        parsed = parseLogLine(last, static_cast<std::size_t>(data + size - last));
        ++file.badLines;
        if (parsed.kind == LogLine::Kind::Bad) {
            problem("NUL bytes in the line");
            return;
        }
        problem("NUL bytes before the line; the line after them is read");
    }
    const LocalClock::Reading reading = Clock.toTime(parsed.stamp, HavePrevious ? PreviousTime : -1);
    if (!reading.exists) {
        ++file.badLines;
        problem("a local time that does not exist here (skipped when summer time began)");
        return;
    }
    long long step = 0;
    if (HavePrevious) {
        step = static_cast<long long>(reading.time - PreviousTime);
        if (step < 0) {
            problem("the time goes back " + std::to_string(-step) +
                    " s from the line before (a clock set after boot?); that step counts as 0 s");
            step = 0;
        }
    }
    if (parsed.kind == LogLine::Kind::State)
        stateLine(parsed, reading.time, step);
    else
        datedEntry(parsed, reading.time, step);
    HavePrevious = true;
    PreviousTime = reading.time;
}

void OutageHistory::stateLine(const LogLine& line, std::time_t time, long long step)
{
    const Boot boot = HavePrevious ? bootBetween(PreviousTime, time) : Boot::No;
    const bool restart = HavePreviousState && sameConditions(line, PreviousState);
    PreviousState = line;
    HavePreviousState = true;

    if (Now == Phase::InOutage) {
        if (boot == Boot::Yes) {
            close(Ending::HostDown);
        } else if (line.PRI_POW) {
            Current.seconds += step;
            Current.end = time;
            close(Ending::Mains);
            return;
        } else if (restart && boot == Boot::Unknown) {
            // The daemon started again: after a boot or not, nothing tells.
            close(Ending::Unknown);
        } else {
            if (restart) ++Current.restarts;
            Current.seconds += step;
            Current.end = time;
            if (line.BAT_LOW && Current.batteryLowAfter < 0) Current.batteryLowAfter = Current.seconds;
            return;
        }
    }
    if (Now == Phase::AfterShutdown) {
        // The host stays in the outage that the shutdown ended until it boots, the daemon starts again or
        // primary power comes back.
        if (boot != Boot::Yes && !restart && !line.PRI_POW) return;
        Now = Phase::Normal;
    }
    if (line.SEC_POW && !line.PRI_POW) {
        Current = Outage();
        Current.start = Current.end = time;
        Current.file = Files.size() - 1;
        Current.line = Files.back().lines;
        if (line.BAT_LOW) Current.batteryLowAfter = 0;
        Now = Phase::InOutage;
    }
}

void OutageHistory::datedEntry(const LogLine& line, std::time_t time, long long step)
{
    // The next boot's daemon, on mains, before its first state line: it belongs to the shutdown's outage.
    if (line.message == RestartedOnMainsMessage) {
        if (Now == Phase::AfterShutdown && LastShutdownKept) {
            Outages.back().restartedOnMains = true;
            if (Totals.lastTransfer && Totals.lastTransfer->start == Outages.back().start)
                Totals.lastTransfer->restartedOnMains = true;
            if (Totals.longest && Totals.longest->start == Outages.back().start) Totals.longest->restartedOnMains = true;
        }
        return;
    }
    const bool shutdown = line.message == ShutdownMessage;
    if (Now == Phase::InOutage) {
        if (HavePrevious && bootBetween(PreviousTime, time) == Boot::Yes) {
            close(Ending::HostDown);
        } else {
            Current.seconds += step;
            Current.end = time;
            if (!shutdown) return;
            if (Since < 0 || time >= Since) ++Shutdowns;
            close(Ending::Shutdown);
            return;
        }
    }
    if (!shutdown) return;
    if (Since < 0 || time >= Since) {
        ++Shutdowns;
        // Only where the log has shown the state before: the first line of a log cut by rotation may be one.
        if (Now == Phase::Normal && HavePreviousState) ShutdownsOutsideOutages.push_back(time);
    }
}

void OutageHistory::finish(bool daemonRunning)
{
    if (Now != Phase::InOutage) return;
    if (!Boots) {
        close(Ending::Unknown);
        return;
    }
    // The host booted after the last line that the daemon wrote in the outage, with no shutdown entry.
    const Boot bootSince = bootBetween(Current.end, std::numeric_limits<std::time_t>::max());
    if (bootSince == Boot::Yes)
        close(Ending::HostDown);
    else if (daemonRunning)
        close(Ending::Ongoing);
    else
        close(Ending::Unknown);
}

}  // namespace koraxctl
