// SPDX-License-Identifier: MIT
// The daemon writes a state line on every change and, at its first pass, whenever any condition is present;
// so two equal state lines in a row mean that it started again. Whether the host booted in between, the
// host's own boot records tell; where they cannot, the reading says unknown rather than guess.
#include "outagehistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "clogger.h"

namespace koraxctl {

namespace {

constexpr std::size_t ProblemsKeptPerFile = 20;

bool sameConditions(const LogLine& a, const LogLine& b)
{
    return a.PRI_POW == b.PRI_POW && a.SEC_POW == b.SEC_POW && a.BAT_LOW == b.BAT_LOW;
}

const char* const Tails[] = {"PRI_POW SEC_POW BAT_LOW ", "PRI_POW BAT_LOW ", "SEC_POW BAT_LOW ", "BAT_LOW ",
                             " KORAX shutdown has started"};

// Whether the first size bytes of data could begin a line that the daemon writes: a part of a stamp, or a
// stamp and a part (or the whole) of what follows one. Every form the daemon writes is a start of a Tail.
bool startOfLine(const char* data, std::size_t size)
{
    static const char stamp[] = "00:00:00 0000-00-00 ";
    if (size < 20) {
        for (std::size_t i = 0; i < size; ++i)
            if (stamp[i] == '0' ? data[i] < '0' || data[i] > '9' : data[i] != stamp[i]) return false;
        return true;
    }
    if (parseLogLine(data, 20).kind != LogLine::Kind::State) return false;
    const std::size_t left = size - 20;
    return std::any_of(std::begin(Tails), std::end(Tails), [&](const char* tail) {
        return left <= std::strlen(tail) && std::memcmp(data + 20, tail, left) == 0;
    });
}

// A bad line that is the start of one the daemon writes: a line that a power cut stopped in the middle.
bool cutShort(const char* data, std::size_t size) { return size > 0 && startOfLine(data, size); }

// Where a line was cut short and the daemon's next line written right after it, with no line feed
// between: the length of the cut part, or 0.
std::size_t cutBefore(const char* data, std::size_t size)
{
    for (std::size_t cut = 1; cut + 20 <= size && startOfLine(data, cut); ++cut)
        if (parseLogLine(data + cut, size - cut).kind != LogLine::Kind::Bad) return cut;
    return 0;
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

const char* evidenceName(Evidence evidence)
{
    switch (evidence) {
        case Evidence::None:
            break;
        case Evidence::Boot:
            return "boot";
        case Evidence::NulBytes:
            return "nul-bytes";
        case Evidence::CutLine:
            return "cut-line";
        case Evidence::PastCountdown:
            return "past-countdown";
        case Evidence::MainsWithoutBoot:
            return "mains-without-boot";
        case Evidence::PassesOnBattery:
            return "passes-on-battery";
        case Evidence::RestartWithoutBoot:
            return "restart-without-boot";
    }
    return "";
}

double Countdown::passes() const
{
    // As the interpreter counts: tested before each count, an ordered test (a NaN never runs out).
    if (!known || std::isnan(TurnOffTime)) return -1;
    if (TurnOffTime <= 0) return 0;
    if (!(SleepTime > 0) || !std::isfinite(TurnOffTime)) return -1;
    return std::ceil(TurnOffTime / SleepTime);
}

double Countdown::soonest() const
{
    const double count = passes();
    if (count < 0) return -1;
    return std::max(0.0, count * pause - 1);
}

double Countdown::heldWithin() const
{
    // Mains that has just come back counts nothing on its first pass; each further pass with it adds Sleep,
    // and the pass that reaches MainsSteadyTime refills. An outage whose first pass comes before it is held.
    if (!known || !mainsSteadySet() || !(SleepTime > 0) || !std::isfinite(MainsSteadyTime)) return 0;
    return std::ceil(MainsSteadyTime / SleepTime) * pause;
}

const char* haltCauseName(HaltCause cause)
{
    switch (cause) {
        case HaltCause::None:
            break;
        case HaltCause::Countdown:
            return "countdown";
        case HaltCause::BatteryLow:
            return "battery-low";
        case HaltCause::Held:
            return "held-after-flicker";
        case HaltCause::Sooner:
            return "sooner-than-the-countdown";
    }
    return "";
}

double Countdown::bound() const
{
    const double n = passes();
    if (n < 0) return -1;
    return (n + 1) * (static_cast<double>(pause) + PassWork) + Margin;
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
    Files.push_back({path, 0, 0, read, read});
    ProblemsInFile = 0;
    if (!read) {
        // Counted with the bad lines: what it held is missing from the figures.
        ++Files.back().badLines;
        problem("cannot read: " + why);
        Gap = true;
    }
}

// Named always, past the limit of a file's problems: it says why the rest of the file is missing.
void OutageHistory::fileFault(const std::string& text)
{
    ++Files.back().badLines;
    Files.back().whole = false;
    Gap = true;
    Problems.push_back({Files.back().path, Files.back().lines, text});
}

// As the daemon's journal line names it: battery low first, where LowBatteryTurnOffTime acts on it; then
// the countdown, where it could have run out by then; then the time held from the outages before.
void OutageHistory::judgeCause()
{
    Outage& o = Current;
    if (o.ended != Ending::Shutdown || o.haltAfter < 0 || !Count.known) return;
    const double soonest = Count.soonest();
    if (Count.lowBatterySet() && LowAtHalt)
        o.cause = HaltCause::BatteryLow;
    else if (soonest >= 0 && static_cast<double>(o.haltAfter - CountFromSeconds) >= soonest)
        o.cause = HaltCause::Countdown;
    else if (o.heldBefore > 0 && o.restarts == 0)
        o.cause = HaltCause::Held;
    else
        o.cause = HaltCause::Sooner;
}

void OutageHistory::record()
{
    Now = Phase::Normal;
    judgeCause();
    // After mains came back, the time stays held until mains has stayed MainsSteadyTime.
    const double within = Count.heldWithin();
    if (Current.ended == Ending::Mains && Current.mainsBack >= 0 && within > 0) {
        HeldUntil = Current.mainsBack + static_cast<std::time_t>(within) + 1;
        HeldSeconds = Current.heldBefore + Current.seconds;
    } else {
        HeldUntil = -1;
    }
    HaveLastOutage = true;
    LastEnded = Current.ended;
    LastEnd = Current.end;
    if (Since >= 0 && Current.start < Since) return;
    const Outage& o = Current;
    ++Totals.transfers;
    Totals.secondsOnBattery += o.seconds;
    if (o.atLeast || o.ended == Ending::Ongoing) Totals.atLeast = true;
    if (!Totals.longest || o.seconds > Totals.longest->seconds) Totals.longest = o;
    Totals.lastTransfer = o;
    if (o.mainsBack >= 0) Totals.lastReturn = o;
    if (o.ended == Ending::HostDown) {
        ++Totals.hostDowns;
        HostDowns.push_back(o);
    }
    if (o.ended == Ending::HostDown || o.proof != Evidence::None || o.haltFailed != Evidence::None ||
        (o.haltAfter >= 0 && (o.restarts > 0 || o.haltAfter == 0)) || o.cause == HaltCause::Sooner ||
        o.glitchAfter >= 0)
        Flagged.push_back(o);
    if (o.glitchAfter >= 0) ++Totals.batteryLowGlitches;
    if (o.batteryLowAfter >= 0 &&
        (!Totals.shortestToBatteryLow || o.batteryLowAfter < Totals.shortestToBatteryLow->batteryLowAfter))
        Totals.shortestToBatteryLow = o;
    Outages.push_back(o);
    if (Keep > 0 && Outages.size() > Keep) Outages.pop_front();
    if (Observer) Observer(o);
    if (Sink) Sink(o);
}

// A shutdown waits for what follows it (a boot, mains, more passes) before it is recorded.
void OutageHistory::close(Ending ending)
{
    Current.ended = ending;
    if (ending == Ending::HostDown || ending == Ending::Unknown) Current.atLeast = true;
    if (ending == Ending::Shutdown) {
        Now = Phase::AfterShutdown;
        EntryTime = Current.end;
        OwnLineSeen = false;
        return;
    }
    record();
}

// A shutdown entry with no outage under way is placed by the next state line: the daemon writes the entry
// before the state line of the same pass, so a first pass on battery that halts at once writes both.
void OutageHistory::flushPendingShutdown()
{
    if (!HavePendingShutdown) return;
    HavePendingShutdown = false;
    if (PendingCounts) ShutdownsOutsideOutages.push_back(PendingShutdown);
}

void OutageHistory::crashMark(Evidence evidence)
{
    if (Now == Phase::InOutage && Crash == Evidence::None) Crash = evidence;
}

void OutageHistory::overlongLine(std::size_t limit)
{
    LogFileSummary& file = Files.back();
    ++file.lines;
    ++file.badLines;
    problem("a line longer than " + std::to_string(limit) + " bytes, longer than any the daemon writes: not read");
}

void OutageHistory::line(const char* data, std::size_t size, bool complete)
{
    LogFileSummary& file = Files.back();
    ++file.lines;
    if (!complete) {
        ++file.badLines;
        problem("truncated last line (no line feed)");
        // Where the reading stopped at a fault, the line was cut by that, not by a power cut.
        if (file.whole) crashMark(Evidence::CutLine);
        return;
    }
    LogLine parsed = parseLogLine(data, size);
    if (parsed.kind == LogLine::Kind::Bad) {
        ++file.badLines;
        if (!std::memchr(data, '\0', size)) {
            // A line that a power cut stopped in the middle; the daemon's next line may follow it at once.
            const std::size_t cut = cutBefore(data, size);
            if (cut == 0) {
                problem(parsed.problem);
                if (cutShort(data, size)) crashMark(Evidence::CutLine);
                return;
            }
            crashMark(Evidence::CutLine);
            parsed = parseLogLine(data + cut, size - cut);
            problem("a line cut short, and the daemon's next line right after it; that line is read");
        } else {
            // A crash can leave NUL bytes where the file system had allotted room; the daemon's next line is
            // appended after them, and it is the one that tells of the boot.
            crashMark(Evidence::NulBytes);
            const char* last = data + size;
            while (last > data && last[-1] != '\0') --last;
            parsed = parseLogLine(last, static_cast<std::size_t>(data + size - last));
            if (parsed.kind == LogLine::Kind::Bad) {
                problem("NUL bytes in the line");
                return;
            }
            problem("NUL bytes before the line; the line after them is read");
        }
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
    if (Gap) {
        // Lines are missing before this one: an outage under way may have ended in them, and nothing read
        // across the gap proves anything.
        Gap = false;
        Crash = Evidence::None;
        if (Now == Phase::InOutage) close(Ending::Unknown);
        if (Now == Phase::AfterShutdown) record();
    }
    if (Crash != Evidence::None) {
        // The power was cut in the outage, before any shutdown entry: the host went down.
        if (Now == Phase::InOutage) {
            Current.proof = Crash;
            Current.nextLineAfter = Current.seconds + step;
            if (parsed.kind == LogLine::Kind::State && parsed.PRI_POW) Current.mainsBack = reading.time;
            close(Ending::HostDown);
        }
        Crash = Evidence::None;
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

    if (HavePendingShutdown) {
        // The daemon of today writes its pass's line right after the entry; an older one wrote it when the
        // ShutDownScript returned, as many seconds later as the script ran.
        const bool ownPass =
            line.SEC_POW && !line.PRI_POW && time - PendingShutdown <= HaltGrace && time >= PendingShutdown && !restart;
        if (ownPass && Now == Phase::Normal) {
            // The first pass on battery began the shutdown at once: its entry came first.
            HavePendingShutdown = false;
            startOutage(time);
            Current.haltAfter = 0;
            if (line.BAT_LOW) Current.batteryLowAfter = 0;
            LowAtHalt = line.BAT_LOW;
            close(Ending::Shutdown);
            OwnLineSeen = true;
            return;
        }
        flushPendingShutdown();
    }

    if (Now == Phase::InOutage) {
        const long long seconds = Current.seconds + step;
        if (boot == Boot::Yes) {
            Current.proof = Evidence::Boot;
            Current.nextLineAfter = seconds;
            if (line.PRI_POW) Current.mainsBack = time;
            close(Ending::HostDown);
        } else if (line.PRI_POW) {
            const double bound = Count.bound();
            if (bound >= 0 && static_cast<double>(seconds - CountFromSeconds) > bound) {
                // No daemon counting down stays this long without a shutdown entry: it was gone before
                // mains came back, with the host or alone.
                Current.proof = Evidence::PastCountdown;
                Current.nextLineAfter = seconds;
                Current.mainsBack = time;
                close(Ending::Unknown);
                return;
            }
            Current.seconds = seconds;
            Current.end = time;
            Current.mainsBack = time;
            close(Ending::Mains);
            return;
        } else {
            // The same outage, whether the host booted or not where nothing tells: primary power never
            // came back in between. A restart begins the countdown anew.
            Current.seconds = seconds;
            Current.end = time;
            if (restart) {
                ++Current.restarts;
                Current.countFrom = time;
                CountFromSeconds = seconds;
            }
            lowLine(line.BAT_LOW);
            return;
        }
    }
    if (Now == Phase::AfterShutdown) {
        afterShutdown(line, time, step, boot, restart);
        if (Now == Phase::AfterShutdown) return;
    }
    // A daemon that started again on mains began with the full time.
    if (restart && line.PRI_POW) HeldUntil = -1;
    if (line.PRI_POW && !HaveLastOutage && FirstMains < 0) FirstMains = time;
    if (line.SEC_POW && !line.PRI_POW) {
        startOutage(time);
        lowLine(line.BAT_LOW);
    }
}

// Battery low in an outage under way, or its end on battery: one that came early and cleared within a few
// periods is a glitch, named and left out of the time to battery low.
void OutageHistory::lowLine(bool low)
{
    if (low) {
        if (LowFrom < 0) LowFrom = Current.seconds;
        if (Current.batteryLowAfter < 0) Current.batteryLowAfter = Current.seconds;
        return;
    }
    if (LowFrom < 0) return;
    const long long length = Current.seconds - LowFrom;
    const long long clears = std::max(BatteryGlitchSeconds, BatteryGlitchPeriods * static_cast<long long>(Count.pause));
    if (LowFrom <= BatteryGlitchEarly && length <= clears && Current.batteryLowAfter == LowFrom &&
        Current.glitchAfter < 0) {
        Current.glitchAfter = LowFrom;
        Current.glitchSeconds = length;
        Current.batteryLowAfter = -1;
    }
    LowFrom = -1;
}

void OutageHistory::startOutage(std::time_t time)
{
    const long long held = HeldUntil >= 0 && time <= HeldUntil ? HeldSeconds : 0;
    Current = Outage();
    Current.start = Current.end = Current.countFrom = time;
    Current.file = Files.size() - 1;
    Current.line = Files.back().lines;
    Current.heldBefore = held;
    if (!HaveLastOutage) {
        Current.before = FirstMains < 0 ? MainsBefore::NoneInLog : MainsBefore::FromLogStart;
        if (FirstMains >= 0) Current.mainsBefore = static_cast<long long>(time - FirstMains);
    } else if (LastEnded != Ending::Mains) {
        Current.before = MainsBefore::NotBack;
    } else {
        Current.before = MainsBefore::AfterMains;
        Current.mainsBefore = static_cast<long long>(time - LastEnd);
    }
    CountFromSeconds = 0;
    LowAtHalt = false;
    LowFrom = -1;
    Now = Phase::InOutage;
}

// The host stays in the outage that the shutdown ended until it boots, the daemon starts again or primary
// power comes back. Passes on battery long after the entry, or mains or a restart with no boot where the
// records cover the time, show that the halt did not happen.
void OutageHistory::afterShutdown(const LogLine& line, std::time_t time, long long step, Boot boot, bool restart)
{
    const long long sinceEntry = static_cast<long long>(time - EntryTime);
    // The first state line after the entry of a power-off: the boot that it tells of, on mains or not.
    if (boot == Boot::Yes || Current.poweredOff) {
        if (line.PRI_POW) Current.mainsBack = time;
        record();
        return;
    }
    if (restart) {
        if (boot == Boot::No && Current.haltFailed == Evidence::None) Current.haltFailed = Evidence::RestartWithoutBoot;
        record();
        return;
    }
    if (line.PRI_POW) {
        if (boot == Boot::No && sinceEntry > HaltGrace && Current.haltFailed == Evidence::None)
            Current.haltFailed = Evidence::MainsWithoutBoot;
        Current.mainsBack = time;
        record();
        return;
    }
    // A pass of the same daemon on battery: the shutdown's own pass writes its state line right after the
    // entry, and battery low on it, or on any later pass, is battery low of this outage.
    // An older daemon wrote it when the ShutDownScript returned, as many seconds later as the script ran.
    const bool ownPass = !OwnLineSeen && sinceEntry <= HaltGrace;
    OwnLineSeen = true;
    if (ownPass && line.BAT_LOW) LowAtHalt = true;
    if (!line.PRI_POW) {
        // Still without mains: the outage lasted at least to here.
        Current.seconds += step;
        Current.end = time;
    }
    if (line.BAT_LOW && Current.batteryLowAfter < 0) Current.batteryLowAfter = Current.seconds;
    if (!ownPass && sinceEntry > HaltGrace && line.SEC_POW && Current.haltFailed == Evidence::None)
        Current.haltFailed = Evidence::PassesOnBattery;
}

void OutageHistory::datedEntry(const LogLine& line, std::time_t time, long long step)
{
    // The next boot's daemon, on mains, before its first state line: it writes this only after a halt that
    // it kept a mark of, so the shutdown's outage ends here, and the halt did happen.
    if (line.message == RestartedOnMainsMessage) {
        if (Now == Phase::AfterShutdown) {
            Current.restartedOnMains = true;
            Current.mainsBack = time;
            record();
        }
        return;
    }
    // Written in its place when the last stage noted that the host powered off: the halt happened too, and
    // this is the next boot, but whether mains is back only the state line after it tells. Nor is it a
    // restart on mains, whatever that line says: the host was off until someone, or the board, started it.
    if (line.message == BootedAfterPowerOffMessage) {
        if (Now == Phase::AfterShutdown) Current.poweredOff = true;
        return;
    }
    const bool shutdown = line.message == ShutdownMessage;
    if (Now == Phase::InOutage) {
        if (HavePrevious && bootBetween(PreviousTime, time) == Boot::Yes) {
            Current.proof = Evidence::Boot;
            Current.nextLineAfter = Current.seconds + step;
            close(Ending::HostDown);
        } else {
            Current.seconds += step;
            Current.end = time;
            if (!shutdown) return;
            if (Since < 0 || time >= Since) ++Shutdowns;
            Current.haltAfter = Current.seconds;
            LowAtHalt = Current.batteryLowAfter >= 0;
            close(Ending::Shutdown);
            return;
        }
    }
    if (!shutdown) return;
    flushPendingShutdown();
    if (Since < 0 || time >= Since) {
        ++Shutdowns;
        // Only where the log has shown the state before: the first line of a log cut by rotation may be one.
        if (Now == Phase::Normal) {
            HavePendingShutdown = true;
            PendingShutdown = time;
            PendingCounts = HavePreviousState;
        }
    }
}

void OutageHistory::finish(bool daemonRunning, std::time_t now)
{
    flushPendingShutdown();
    if (Now == Phase::AfterShutdown) {
        record();
        return;
    }
    if (Now != Phase::InOutage) return;
    if (Crash != Evidence::None) {
        Current.proof = Crash;
        Crash = Evidence::None;
        close(Ending::HostDown);
        return;
    }
    if (!Boots) {
        close(Ending::Unknown);
        return;
    }
    // The host booted after the last line that the daemon wrote in the outage, with no shutdown entry.
    const Boot bootSince = bootBetween(Current.end, std::numeric_limits<std::time_t>::max());
    if (bootSince == Boot::Yes) {
        Current.proof = Evidence::Boot;
        close(Ending::HostDown);
    } else if (daemonRunning) {
        // The time so far, where the clock says it.
        if (now >= 0 && now > Current.end) Current.seconds += static_cast<long long>(now - Current.end);
        if (now >= 0) Current.end = std::max(Current.end, now);
        close(Ending::Ongoing);
    } else {
        close(Ending::Unknown);
    }
}

}  // namespace koraxctl
