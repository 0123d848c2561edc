// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "cconfigreader.h"
#include "outagehistory.h"
#include "outagesimulation.h"

// The outages of the log replayed: each one's board timeline, at its real times, run through the daemon's
// own pass on the virtual clock with other settings, to tell how it would have ended with them.
namespace koraxctl {

/// How a replayed outage ends with the settings replayed.
enum class ReplayEnd {
    Halt,        ///< the shutdown sequence began in it
    MainsFirst,  ///< primary power came back before the shutdown sequence began
    LogEnds,     ///< the log tells no more of it (it ended in a halt, a lost host, or goes on) and no halt came
    NotReplayed  ///< the settings give no pause between passes: the virtual clock would stand still
};

/// One outage of the log and what the daemon would have done in it.
struct ReplayedOutage {
    Outage outage;
    ReplayEnd ended = ReplayEnd::NotReplayed;
    long long haltAfter = -1;  ///< seconds from its start to the pass that began the shutdown sequence
    std::size_t run = 0;       ///< which of Replay::runs it was replayed in
};

/// One run of the daemon: from mains before an outage through it, and through those that follow it closer
/// than the lead (the daemon's state is carried from one to the next).
struct ReplayRun {
    std::time_t start = 0;                                    ///< the real time of the virtual clock's 0 s
    std::vector<TimelinePoint> timeline;                      ///< the board's answers, from 0 s
    std::size_t passes = 0;                                   ///< the passes taken, the halt's included
    std::vector<std::pair<long long, std::string>> logLines;  ///< (pass time, log line without its stamp)
};

/// A whole replay.
struct Replay {
    int pause = 0;       ///< atoi of Sleep, 0 when negative
    long long lead = 0;  ///< seconds of mains that each run begins with (see replayLead)
    std::vector<ReplayRun> runs;
    std::vector<ReplayedOutage> outages;  ///< in the order of the list replayed
};

/// The figures of a replay.
struct ReplayTally {
    std::size_t outages = 0;
    std::size_t halts = 0;
    std::size_t haltsAfterBatteryLow = 0;   ///< the halt began at or after the pass that saw battery low
    std::size_t haltsAtBatteryLow = 0;      ///< of those, on that very pass
    std::size_t haltsBeforeBatteryLow = 0;  ///< battery low came later in the log, or never before its end
    std::size_t haltsOutlastedByMains = 0;  ///< of the halts, those of outages that ended with mains back
    std::size_t mainsFirst = 0;
    std::size_t logEnds = 0;
    std::size_t notReplayed = 0;
    long long latestAfterBatteryLow = -1;  ///< the most seconds a halt came after battery low, -1 for none
};

/// The byte the board answers on mains, on battery, on battery with battery low.
constexpr int MainsByte = 0x03;
constexpr int BatteryByte = 0x02;
constexpr int BatteryLowByte = 0x06;

/// The mains that each run begins with, in seconds: MainsSteadyTime (when positive; a day at most) plus
/// two pauses, in whole pauses, and at most a day. Longer on mains leaves the daemon as it was, so outages
/// closer together than this share one run.
long long replayLead(const VarMap& settings);

/// Replays outages (oldest first, as the history lists them) with settings through the daemon's own
/// start-up and passes. After a halt, the daemon starts afresh when primary power comes back. Without
/// withLines, the runs keep no log lines and no timeline (a replay of years keeps tens of megabytes of them
/// otherwise).
Replay replayOutages(const VarMap& settings, const OutageList& outages, bool withLines = true);

/// The figures of replay.
ReplayTally tallyOf(const Replay& replay);

}  // namespace koraxctl
