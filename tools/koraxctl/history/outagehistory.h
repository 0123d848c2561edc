// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostrecords.h"
#include "localclock.h"
#include "logline.h"

namespace koraxctl {

/// How an outage ended.
enum class Ending { Mains, Shutdown, HostDown, Ongoing, Unknown };

/// "mains", "shutdown", "host-down", "ongoing", "unknown".
const char* endingName(Ending ending);

/// What the log, or the host, shows of how an outage ended or of a halt that did not come.
enum class Evidence {
    None,
    Boot,               ///< the host's records list a boot before the next line
    NulBytes,           ///< NUL bytes follow the outage's last line: the mark of a power cut
    CutLine,            ///< a line cut short follows it: the mark of a power cut
    PastCountdown,      ///< the next line came after the countdown of the settings given would have ended
    MainsWithoutBoot,   ///< after the shutdown entry, mains came back with no boot in between
    PassesOnBattery,    ///< after the shutdown entry, the daemon went on passing on battery
    RestartWithoutBoot  ///< after the shutdown entry, the daemon started again with no boot in between
};

/// "boot", "nul-bytes", "cut-line", "past-countdown", "mains-without-boot", "passes-on-battery",
/// "restart-without-boot"; "" for None.
const char* evidenceName(Evidence evidence);

/// The settings that the countdown ran with, as far as the reader knows them (the log does not record them;
/// the settings given stand in).
struct Countdown {
    bool known = false;
    double TurnOffTime = 0;  ///< atof, as the interpreter takes it
    double SleepTime = 0;    ///< atof of Sleep: what each pass on battery counts down
    unsigned pause = 0;      ///< atoi of Sleep, 0 when negative: the pause between passes
    /// atof of LowBatteryTurnOffTime; NaN when missing or empty (battery low then shortens nothing).
    double LowBatteryTurnOffTime = std::numeric_limits<double>::quiet_NaN();
    double MainsSteadyTime = 0;  ///< atof of MainsSteadyTime; at or below 0 (or NaN): mains refills at once

    /// Whether battery low on battery cuts the time left (LowBatteryTurnOffTime is a number).
    bool lowBatterySet() const { return !std::isnan(LowBatteryTurnOffTime); }
    /// Whether the time holds after an outage until mains has stayed MainsSteadyTime.
    bool mainsSteadySet() const { return MainsSteadyTime > 0; }
    /// The least seconds from the pass that began the count to the pass that begins the shutdown, as whole
    /// stamps show them: passes() pauses, less a second for the stamps; -1 when the halt never comes.
    double soonest() const;
    /// Seconds of mains after an outage within which the time is still held (MainsSteadyTime counted in
    /// passes); 0 when it is not held.
    double heldWithin() const;

    /// Passes after the first on battery until the one that begins the shutdown; -1 when it never comes.
    double passes() const;
    /// The longest that a daemon counting down can stay on battery without a shutdown entry, in seconds
    /// from the pass that began the count: passes() + 1 periods of pause, each pass allowed PassWork of
    /// work, and Margin besides (stamps of whole seconds, a slow start). -1 when the halt never comes.
    double bound() const;
    static constexpr double PassWork = 0.1;
    static constexpr double Margin = 5;
};

/// Why the shutdown of an outage began, as the daemon decides it (its journal line names the same), judged
/// with the settings given.
enum class HaltCause {
    None,       ///< no shutdown, or no settings to judge it with
    Countdown,  ///< TurnOffTime ran out (from the start, or from the daemon's latest restart in the outage)
    BatteryLow,  ///< the battery went low and LowBatteryTurnOffTime cut the time left
    Held,       ///< the time held after flicker: mains had not stayed MainsSteadyTime since the outage before
    Sooner      ///< sooner than the countdown allows, with no battery low that these settings act on
};

/// "countdown", "battery-low", "held-after-flicker", "sooner-than-the-countdown"; "" for None.
const char* haltCauseName(HaltCause cause);

/// A battery low that began within this many seconds of an outage's start and cleared, on battery, within
/// BatteryGlitchPeriods periods (BatteryGlitchSeconds at least) is a glitch of the board, not the battery:
/// no battery that lasts minutes on a full charge is low a minute in and full again a few passes later.
constexpr long long BatteryGlitchEarly = 60;
constexpr long long BatteryGlitchPeriods = 3;
constexpr long long BatteryGlitchSeconds = 15;

/// After a shutdown entry, how long the host may take to stop the daemon before more passes, or mains
/// without a boot, show that the halt did not happen (systemd's default stop timeout).
constexpr long long HaltGrace = 90;

/// What the log shows of the mains before an outage: whether the battery can have been full.
enum class MainsBefore {
    NotTold,     ///< not worked out (an outage made by hand)
    NoneInLog,   ///< the first outage of the log, with no mains line before it
    FromLogStart,  ///< the first outage of the log, with mains shown for mainsBefore seconds before it
    NotBack,     ///< the outage before did not end with mains back (a shutdown, host-down, unknown, ongoing)
    AfterMains   ///< mains back for mainsBefore seconds after the outage before
};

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
    std::time_t countFrom = 0;  ///< where the latest countdown in it began: its start, or the latest restart
    long long haltAfter = -1;   ///< seconds from start to the shutdown entry, -1 when none
    bool atLeast = false;       ///< seconds is a lower bound: it runs to the last line the daemon wrote in it
    long long nextLineAfter = -1;  ///< for an end that no line shows: seconds from start to the next line
    Evidence proof = Evidence::None;      ///< what shows its ending (host-down, or unknown past the countdown)
    Evidence haltFailed = Evidence::None;  ///< what shows that its shutdown did not halt the host
    std::time_t mainsBack = -1;  ///< the line that showed mains back after it, -1 when none in the log
    bool restartedOnMains = false;  ///< shutdown: the next boot's daemon wrote that it came back on mains
    /// shutdown: the next boot's daemon wrote that the host had powered off, the last stage's time over
    /// before a restart: it booted later, by hand or by the board, and no restart on mains is known
    bool poweredOff = false;
    /// A battery low early in it that cleared within a few periods (BatteryGlitchClears): a glitch of the
    /// board, not in batteryLowAfter. Seconds from start to it and its length; -1 when none.
    long long glitchAfter = -1;
    long long glitchSeconds = -1;
    HaltCause cause = HaltCause::None;  ///< shutdown: why it began
    MainsBefore before = MainsBefore::NotTold;  ///< the mains that the log shows before it
    long long mainsBefore = -1;                 ///< its seconds, with FromLogStart and AfterMains
    /// Seconds on battery in the outages before it since mains was last steady (MainsSteadyTime), which
    /// the daemon's time held; 0 when none.
    long long heldBefore = 0;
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
    std::optional<Outage> lastReturn;  ///< the latest outage after which mains came back (its mainsBack)
    std::size_t hostDowns = 0;
    std::optional<Outage> shortestToBatteryLow;
    std::size_t batteryLowGlitches = 0;  ///< outages with a glitch of battery low (left out of the above)
    bool atLeast = false;  ///< secondsOnBattery (and so perhaps longest) holds lower bounds
};

/// One file of the stream, as read.
struct LogFileSummary {
    std::string path;
    std::size_t lines = 0;
    std::size_t badLines = 0;
    bool read = false;  ///< false when it could not be opened
    bool whole = true;  ///< false when it was not read to its end (a fault, a limit), or not at all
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

    /// The settings that the log's endings are held against: an outage longer than their countdown with no
    /// shutdown entry did not end on mains while the daemon counted. Before the first line.
    void setCountdown(const Countdown& countdown) { Count = countdown; }
    /// Called with every outage listed (at or after since) as it is complete, in the order they began,
    /// whatever keep says: a reader that streams them needs keep no more. Before the first line.
    void setSink(std::function<void(const Outage&)> sink) { Sink = std::move(sink); }
    /// Called as the sink is, with the same outages and endings, before it: a second reader (what the battery
    /// learns), apart from the one that writes them out.
    void setObserver(std::function<void(const Outage&)> observer) { Observer = std::move(observer); }
    const Countdown& countdown() const { return Count; }

    /// The next file of the stream begins; read false when it could not be opened (with why).
    void beginFile(const std::string& path, bool read, const std::string& why = std::string());
    /// One line of the current file, without its line feed; complete false for a last line without one.
    void line(const char* data, std::size_t size, bool complete);
    /// A line of the current file longer than any that the daemon writes: counted bad, not read.
    void overlongLine(std::size_t limit);
    /// A fault of the current file after its last line (a corrupt compressed file, a failed read).
    void fileFault(const std::string& text);
    /// The stream has ended. For the host's own log, daemonRunning tells an outage that goes on from one
    /// whose end nothing tells; now, when not -1, gives an ongoing outage its time so far.
    void finish(bool daemonRunning, std::time_t now = -1);

    const std::vector<LogFileSummary>& files() const { return Files; }
    const std::vector<LogProblem>& problems() const { return Problems; }
    /// Problems that were counted but not kept (more than a few per file).
    std::size_t problemsNotKept() const { return ProblemsNotKept; }
    /// The latest outages (all, or as many as keep), oldest first.
    const OutageList& outages() const { return Outages; }
    /// Every outage that ended host-down, kept whatever keep says: each is a finding.
    const OutageList& hostDowns() const { return HostDowns; }
    /// Every outage that gives a finding, kept whatever keep says: host-down, unknown past the countdown, a
    /// halt that did not happen, a halt that a restart of the daemon put off, a halt on the first pass.
    const OutageList& flagged() const { return Flagged; }
    const HistoryTotals& totals() const { return Totals; }
    /// Dated shutdown entries at or after since, in outages or not.
    std::size_t shutdowns() const { return Shutdowns; }
    /// The shutdown entries written when no outage was under way (a turn-off time of 0 or less).
    const std::vector<std::time_t>& shutdownsOutsideOutages() const { return ShutdownsOutsideOutages; }
    /// Whether any line could be read.
    bool anyFileRead() const;

private:
    enum class Phase { Normal, InOutage, AfterShutdown };
    enum class Boot { Yes, No, Unknown };

    Boot bootBetween(std::time_t from, std::time_t to) const;
    void problem(const std::string& text);
    void close(Ending ending);
    void record();
    void judgeCause();
    void startOutage(std::time_t time);
    void lowLine(bool low);
    void flushPendingShutdown();
    void crashMark(Evidence evidence);
    void stateLine(const LogLine& line, std::time_t time, long long step);
    void afterShutdown(const LogLine& line, std::time_t time, long long step, Boot boot, bool restart);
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
    OutageList Flagged;
    Countdown Count;
    std::function<void(const Outage&)> Sink;
    std::function<void(const Outage&)> Observer;
    HistoryTotals Totals;
    std::size_t Shutdowns = 0;
    std::vector<std::time_t> ShutdownsOutsideOutages;

    Phase Now = Phase::Normal;
    Outage Current;
    bool HavePrevious = false;
    std::time_t PreviousTime = 0;  // of the last good line of any form
    bool HavePreviousState = false;
    LogLine PreviousState;  // the last state line, to see the daemon start again
    long long CountFromSeconds = 0;  // seconds from the outage's start to where its latest countdown began
    std::time_t EntryTime = 0;       // of the shutdown entry, after it
    bool OwnLineSeen = false;        // the state line of the shutdown's own pass has been read
    bool HavePendingShutdown = false;  // an entry with no outage under way, until the next line places it
    std::time_t PendingShutdown = 0;
    bool PendingCounts = false;
    bool HaveLastOutage = false;  // of all outages, listed or not (since): what the battery was charged by
    Ending LastEnded = Ending::Unknown;
    std::time_t LastEnd = 0;
    std::time_t FirstMains = -1;  // the first mains line of the log, before its first outage
    long long LowFrom = -1;  // seconds from the outage's start to the battery low under way, -1: none
    bool LowAtHalt = false;  // battery low by the shutdown's pass, its own line included
    long long HeldSeconds = 0;  // on battery since mains was last steady, to the latest outage on mains
    std::time_t HeldUntil = -1;  // an outage that begins by then starts with the time held; -1: none held
    Evidence Crash = Evidence::None;  // NUL bytes or a cut line seen in an outage, until the next good line
    bool Gap = false;  // lines are missing (a file not read, or not to its end) before the next good one
};

}  // namespace koraxctl
