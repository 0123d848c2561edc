// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostrecords.h"
#include "localclock.h"
#include "logline.h"

namespace koraxctl {

/// How an outage ended.
enum class Ending { Mains, Shutdown, HostDown, Ongoing, Unknown };

/// "mains", "shutdown", "host-down", "ongoing", "unknown".
const char* endingName(Ending ending);

/// One stretch on secondary power without primary power, as the log tells it.
struct Outage {
    std::time_t start = 0;
    std::time_t end = 0;             ///< the line that ended it, or the last line the daemon wrote in it
    long long seconds = 0;           ///< real seconds from start to end; a step back of the clock counts as 0
    long long batteryLowAfter = -1;  ///< seconds from start to the first battery-low line, -1 when none
    Ending ended = Ending::Unknown;
    std::size_t file = 0;  ///< where it began: the index of its file in files(), and the line there
    std::size_t line = 0;
    int restarts = 0;  ///< times the daemon started again in it without a boot (each restarts the countdown)
    bool restartedOnMains = false;  ///< shutdown: the next boot's daemon wrote that it came back on mains
};

/// The outages in the order they began. A deque: it grows without moving what it holds, so a log of
/// years never needs twice the room of its outages.
using OutageList = std::deque<Outage>;

/// The figures over all the outages listed, kept as the outages go by.
struct HistoryTotals {
    std::size_t transfers = 0;
    long long secondsOnBattery = 0;
    std::optional<Outage> longest;
    std::optional<Outage> lastTransfer;
    std::optional<Outage> lastReturn;  ///< the latest outage that ended with mains back
    std::size_t hostDowns = 0;
    std::optional<Outage> shortestToBatteryLow;
};

/// One file of the stream, as read.
struct LogFileSummary {
    std::string path;
    std::size_t lines = 0;
    std::size_t badLines = 0;
    bool read = false;  ///< false when it could not be opened
};

/// A bad line, a clock going back, a file that could not be read: where, and what.
struct LogProblem {
    std::string file;
    std::size_t line = 0;  ///< 0 for the whole file
    std::string text;
};

/// Reads the log's lines in order, oldest first, as one stream across files, and finds every outage.
/// Memory grows with the outages kept, not with the lines.
class OutageHistory {
public:
    /// boots: the host's records, or null when the log is not this host's own (then nothing tells a boot
    /// from a restart of the daemon). since: outages that begin before it are left out; -1 for all.
    /// keep: how many of the latest outages outages() keeps, 0 for all; the totals count them all.
    OutageHistory(const BootRecords* boots, std::time_t since, std::size_t keep = 0);

    /// The next file of the stream begins; read false when it could not be opened (with why).
    void beginFile(const std::string& path, bool read, const std::string& why = std::string());
    /// One line of the current file, without its line feed; complete false for a last line without one.
    void line(const char* data, std::size_t size, bool complete);
    /// A fault of the current file after its last line (a corrupt compressed file, a failed read).
    void fileFault(const std::string& text);
    /// The stream has ended. For the host's own log, daemonRunning tells an outage that goes on from one
    /// whose end nothing tells.
    void finish(bool daemonRunning);

    const std::vector<LogFileSummary>& files() const { return Files; }
    const std::vector<LogProblem>& problems() const { return Problems; }
    /// Problems that were counted but not kept (more than a few per file).
    std::size_t problemsNotKept() const { return ProblemsNotKept; }
    /// The latest outages (all, or as many as keep), oldest first.
    const OutageList& outages() const { return Outages; }
    /// Every outage that ended host-down, kept whatever keep says: each is a finding.
    const OutageList& hostDowns() const { return HostDowns; }
    const HistoryTotals& totals() const { return Totals; }
    /// Dated shutdown entries at or after since, in outages or not.
    std::size_t shutdowns() const { return Shutdowns; }
    /// The shutdown entries written when no outage was under way (a turn-off time of 0 or less).
    const std::vector<std::time_t>& shutdownsOutsideOutages() const { return ShutdownsOutsideOutages; }
    /// Whether any line could be read.
    bool anyFileRead() const;
    /// Called with each outage listed (from since on) as it ends, oldest first, whatever keep says.
    void setObserver(std::function<void(const Outage&)> observer) { Observer = std::move(observer); }

private:
    enum class Phase { Normal, InOutage, AfterShutdown };
    enum class Boot { Yes, No, Unknown };

    Boot bootBetween(std::time_t from, std::time_t to) const;
    void problem(const std::string& text);
    void close(Ending ending);
    void stateLine(const LogLine& line, std::time_t time, long long step);
    void datedEntry(const LogLine& line, std::time_t time, long long step);

    const BootRecords* Boots;
    std::vector<std::time_t> BootTimes;  // sorted
    std::time_t Since;
    LocalClock Clock;

    std::vector<LogFileSummary> Files;
    std::vector<LogProblem> Problems;
    std::size_t ProblemsNotKept = 0;
    std::size_t ProblemsInFile = 0;
    std::size_t Keep;
    OutageList Outages;
    OutageList HostDowns;
    HistoryTotals Totals;
    std::size_t Shutdowns = 0;
    std::vector<std::time_t> ShutdownsOutsideOutages;
    std::function<void(const Outage&)> Observer;

    Phase Now = Phase::Normal;
    bool LastShutdownKept = false;  // the latest outage closed was a shutdown, and it is at outages().back()
    Outage Current;
    bool HavePrevious = false;
    std::time_t PreviousTime = 0;  // of the last good line of any form
    bool HavePreviousState = false;
    LogLine PreviousState;  // the last state line, to see the daemon start again
};

}  // namespace koraxctl
