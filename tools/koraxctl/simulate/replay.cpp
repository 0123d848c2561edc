// SPDX-License-Identifier: MIT
#include "replay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "settingskeys.h"

namespace koraxctl {

namespace {

constexpr long long MaxLead = 86400;

// When primary power came back, in the outage's own measure of time: its start plus the seconds it lasted
// (a step back of the clock counted as 0), as the history measured battery low.
long long mainsBackAt(const Outage& outage) { return static_cast<long long>(outage.start) + outage.seconds; }

// A point at a moment replaces one already there: a battery low seen at the outage's first line is its
// first answer, a line of mains in the same second ends it before any pass could see it.
void addPoint(std::vector<TimelinePoint>& timeline, long long at, int status)
{
    const double when = static_cast<double>(at);
    if (!timeline.empty() && timeline.back().at >= when) {
        timeline.back().status = status;
        return;
    }
    timeline.push_back({when, status});
}

// The passes of a run as the daemon timed them: each point of the timeline is a line of the log, so a pass
// at its stamp; between two of them, a pass every pause, as many as fit in whole pauses (a stamp is the
// pass's second, and the daemon's work makes each period a little longer than its pause, so the stamps of a
// long run slip a second now and then: a grid from the first stamp would put a pass where there was none).
// A restart of the daemon in an outage is a line too, and one pass more: the daemon started again counts
// the time it was away as time on battery and then takes a pass of its own in the second of its line, after
// the last pass of the daemon before it.
std::vector<long long> passesOf(const std::vector<TimelinePoint>& timeline, const std::vector<long long>& restarts,
                                long long pause)
{
    std::vector<long long> lines;
    lines.reserve(timeline.size() + restarts.size());
    for (const TimelinePoint& point : timeline) lines.push_back(static_cast<long long>(point.at));
    lines.insert(lines.end(), restarts.begin(), restarts.end());
    std::sort(lines.begin(), lines.end());
    std::vector<long long> passes;
    std::size_t restart = 0;
    for (const long long at : lines) {
        if (!passes.empty()) {
            const long long from = passes.back();
            const long long periods = (at - from) / pause;
            for (long long k = 1; k < periods; ++k) passes.push_back(from + k * pause);
        }
        if (passes.empty() || at > passes.back()) passes.push_back(at);
        while (restart < restarts.size() && restarts[restart] < at) ++restart;
        if (restart < restarts.size() && restarts[restart] == at) {
            passes.push_back(at);
            ++restart;
        }
    }
    return passes;
}

}  // namespace

long long replayLead(const VarMap& settings)
{
    const int pause = std::max(0, std::atoi(lookupValue(settings, settingsKey("Sleep")).c_str()));
    if (pause == 0) return 0;
    const double steady = std::atof(lookupValue(settings, settingsKey("MainsSteadyTime")).c_str());
    // An ordered test: NaN is no steady time, an infinite one is held at the day.
    const double wanted = (steady > 0 ? std::min(steady, double(MaxLead)) : 0) + 2.0 * pause;
    const long long pauses = static_cast<long long>(std::ceil(wanted / pause));
    return std::min(pauses * pause, (MaxLead / pause) * pause);
}

Replay replayOutages(const VarMap& settings, const OutageList& outages, bool withLines)
{
    Replay replay;
    replay.pause = std::max(0, std::atoi(lookupValue(settings, settingsKey("Sleep")).c_str()));
    replay.lead = replayLead(settings);
    const std::size_t count = outages.size();
    if (replay.pause == 0) {
        for (const Outage& outage : outages) replay.outages.push_back({outage, ReplayEnd::NotReplayed, -1, 0});
        return replay;
    }
    replay.outages.reserve(count);
    replay.runs.reserve(count);  // at most one per outage; grown by doubling, years of them would hold it twice over

    SimulationFolder folder;  // one for the whole replay
    bool haltedBefore = false;  // the outage before the next run's first ended with a halt in the replay
    for (std::size_t first = 0; first < count;) {
        const Outage& head = outages[first];
        // The run begins on mains a lead before its first outage, so that the outage begins on a pass; or,
        // after a halt, when primary power came back and the host booted again, if that is later.
        long long start = static_cast<long long>(head.start) - replay.lead;
        if (haltedBefore && first > 0 && outages[first - 1].ended == Ending::Mains)
            start = std::max(start, mainsBackAt(outages[first - 1]));
        // Outages that follow closer than the lead, after one that ended on mains, share the run.
        std::size_t last = first;
        while (last + 1 < count && outages[last].ended == Ending::Mains) {
            const long long gap = static_cast<long long>(outages[last + 1].start) - mainsBackAt(outages[last]);
            if (gap < 0 || gap >= replay.lead) break;
            ++last;
        }

        ReplayRun run;
        run.start = static_cast<std::time_t>(start);
        std::vector<long long> origin;  // each outage's start on the virtual clock
        std::vector<long long> restarts;  // the latest start of the daemon in each outage, where it started again
        addPoint(run.timeline, 0, MainsByte);
        for (std::size_t k = first; k <= last; ++k) {
            const Outage& outage = outages[k];
            const long long at = static_cast<long long>(outage.start) - start;
            origin.push_back(at);
            addPoint(run.timeline, at, BatteryByte);
            // A glitch of battery low is kept out of the learning, not out of what the daemon saw: with
            // LowBatteryTurnOffTime it may halt there.
            if (outage.glitchAfter >= 0) {
                addPoint(run.timeline, at + outage.glitchAfter, BatteryLowByte);
                addPoint(run.timeline, at + outage.glitchAfter + outage.glitchSeconds, BatteryByte);
            }
            if (outage.batteryLowAfter >= 0) addPoint(run.timeline, at + outage.batteryLowAfter, BatteryLowByte);
            if (outage.ended == Ending::Mains) addPoint(run.timeline, at + outage.seconds, MainsByte);
            const long long restartAfter = static_cast<long long>(outage.countFrom - outage.start);
            if (outage.restarts > 0 && restartAfter > 0 && restartAfter <= outage.seconds)
                restarts.push_back(at + restartAfter);
        }
        // To the pass that sees mains back, or to the last moment that the log tells of.
        const Outage& tail = outages[last];
        const long long end = origin.back() + tail.seconds;
        SimulationLimits limits;
        limits.until = static_cast<double>(tail.ended == Ending::Mains ? end + replay.pause : end);
        limits.passAt = passesOf(run.timeline, restarts, replay.pause);
        limits.maxPasses = static_cast<std::size_t>(limits.until / replay.pause) + limits.passAt.size() + 2;
        const SimulationResult result = simulateOutage(settings, run.timeline, limits, folder);

        const PassRecord* halt = nullptr;
        for (const PassRecord& record : result.passes) {
            ++run.passes;
            if (withLines)
                for (const std::string& line : record.logLines) run.logLines.emplace_back(record.time, line);
            if (!record.decisionBus.empty()) {
                halt = &record;
                break;
            }
        }
        std::size_t haltedIn = last + 1;
        if (halt) {
            haltedIn = first;
            while (haltedIn < last && halt->time >= origin[haltedIn + 1 - first]) ++haltedIn;
        }
        const std::size_t runIndex = replay.runs.size();
        for (std::size_t k = first; k <= std::min(last, haltedIn); ++k) {
            ReplayedOutage row{outages[k], ReplayEnd::MainsFirst, -1, runIndex};
            if (k == haltedIn) {
                row.ended = ReplayEnd::Halt;
                row.haltAfter = halt->time - origin[k - first];
            } else if (outages[k].ended != Ending::Mains) {
                row.ended = ReplayEnd::LogEnds;
            }
            replay.outages.push_back(row);
        }
        if (!withLines) std::vector<TimelinePoint>().swap(run.timeline);
        replay.runs.push_back(std::move(run));
        haltedBefore = haltedIn <= last;
        first = std::min(last, haltedIn) + 1;
    }
    return replay;
}

ReplayTally tallyOf(const Replay& replay)
{
    ReplayTally tally;
    for (const ReplayedOutage& row : replay.outages) {
        ++tally.outages;
        switch (row.ended) {
            case ReplayEnd::Halt: {
                ++tally.halts;
                const long long low = row.outage.batteryLowAfter;
                if (low >= 0 && row.haltAfter >= low) {
                    ++tally.haltsAfterBatteryLow;
                    if (row.haltAfter == low) ++tally.haltsAtBatteryLow;
                    tally.latestAfterBatteryLow = std::max(tally.latestAfterBatteryLow, row.haltAfter - low);
                } else {
                    ++tally.haltsBeforeBatteryLow;
                }
                if (row.outage.ended == Ending::Mains) ++tally.haltsOutlastedByMains;
                break;
            }
            case ReplayEnd::MainsFirst:
                ++tally.mainsFirst;
                break;
            case ReplayEnd::LogEnds:
                ++tally.logEnds;
                break;
            case ReplayEnd::NotReplayed:
                ++tally.notReplayed;
                break;
        }
    }
    return tally;
}

}  // namespace koraxctl
