// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cconfigreader.h"
#include "hostrecords.h"
#include "outagehistory.h"
#include "settingscheck.h"

namespace koraxctl {

/// The settings that the findings are held against, read as the daemon reads them.
struct HistorySettings {
    bool read = false;  ///< false when no settings file could be read
    std::string path;
    std::string why;  ///< why it could not be read
    std::string Logfile;
    double TurnOffTime = 0;  ///< atof of TurnOffTime, as the interpreter takes it
    double SleepTime = 0;    ///< atof of Sleep: what each pass on battery counts down
    unsigned pause = 0;      ///< atoi of Sleep, 0 when negative: the pause between passes

    /// The countdown that these settings run, for the reading of the log.
    Countdown countdown() const { return {read, TurnOffTime, SleepTime, pause}; }
};

/// The settings of path, as the daemon's reader gave them in VARS.
HistorySettings historySettings(const std::string& path, const VarMap& VARS);

/// The findings against the settings: every host-down outage is an error; a TurnOffTime longer than the
/// shortest time to battery low seen, a Sleep that makes the halt come more than a period after
/// TurnOffTime, and a shutdown with no outage under way are warnings or errors as they say.
std::vector<Finding> historyFindings(const OutageHistory& history, const HistorySettings& settings);

/// The JSON document of the history, written as the outages are read: "outages" first, one line each, then
/// "files", the totals, the battery and the findings. The outages of years of a flickering supply are never
/// held.
class HistoryJson {
public:
    explicit HistoryJson(std::FILE* out);
    ~HistoryJson();
    HistoryJson(const HistoryJson&) = delete;
    HistoryJson& operator=(const HistoryJson&) = delete;

    /// The next outage, in the order they began.
    void outage(const Outage& outage);
    /// The rest of the document, after the last outage. battery, when not empty, is the JSON value of the
    /// document's "battery" (what the battery learned from the same outages).
    void finish(const OutageHistory& history, const std::vector<Finding>& findings,
                const std::string& battery = std::string());

private:
    struct Times;
    std::FILE* File;
    std::unique_ptr<Times> Clock;
    std::string Out;
    std::size_t Outages = 0;
};

/// Writes the JSON document of the outages that history kept, as HistoryJson does.
void writeHistoryJson(std::FILE* out, const OutageHistory& history, const std::vector<Finding>& findings,
                      const std::string& battery = std::string());

/// The text for a person: the latest outages, the totals, the battery's lines and the findings with what to
/// change.
std::string historyText(const OutageHistory& history, const std::vector<Finding>& findings,
                        const HistorySettings& settings, const BootRecords* boots,
                        const std::string& battery = std::string());

/// Where the picture puts things, in pixels: above, a calendar with a row per month and every outage a mark
/// at its local time; below, the latest outages each a row, its bar from 0 s to its length on a common axis
/// of seconds since the outage began.
struct SvgLayout {
    static constexpr double Left = 205;          ///< x of 0 s, and of the 1st of each month at 00:00
    static constexpr double Width = 620;         ///< pixels from 0 s to axisSeconds, and of 31 days
    static constexpr double CalendarTop = 56;    ///< y of the first month's row
    static constexpr double MonthHeight = 24;    ///< each month's row
    static constexpr double RowHeight = 22;      ///< each outage's row; its bar fills the middle 14 pixels
    static constexpr double BarHeight = 14;
    static constexpr std::size_t MaxRows = 40;  ///< the latest outages shown as bars
    static constexpr const char* HaltFailedColour = "#cc79a7";  ///< a shutdown after which the host stayed up
    /// y of the first bar's row below a calendar of months rows.
    static constexpr double barsTopFor(std::size_t months)
    {
        return CalendarTop + static_cast<double>(months) * MonthHeight + 56;
    }
    double axisSeconds = 60;  ///< seconds at the right end of the axis
    std::size_t months = 0;   ///< rows of the calendar, from the month of the first outage to that of the last
    double top = barsTopFor(0);  ///< y of the first bar's row
};

/// The layout for outages and the TurnOffTime drawn beside them.
SvgLayout svgLayoutOf(const OutageList& outages, double TurnOffTime);

/// The colour of a bar for ending, as "#rrggbb".
const char* svgColour(Ending ending);
/// The colour of outage's bar and mark: that of its ending, or HaltFailedColour.
const char* svgColourOf(const Outage& outage);
/// An outage longer than TurnOffTime (to its next line, where that is known) with no shutdown entry.
bool crossedTurnOffTime(const Outage& outage, double TurnOffTime);
/// Whether the picture marks outage as one that needs a look: host-down, not mains past the countdown, a
/// halt that did not happen, or TurnOffTime crossed.
bool alarming(const Outage& outage, double TurnOffTime);

/// A picture of every outage listed in a calendar, and of the latest (at most SvgLayout::MaxRows) of total
/// as bars, with the TurnOffTime in force when known.
std::string historySvg(const OutageList& outages, std::size_t total, const HistorySettings& settings);

/// Durations for people: "45 s", "4 min 12 s", "2 h 05 min", "3 d 4 h".
std::string shownDuration(long long seconds);

/// koraxctl history ARGS: 0 no findings, 1 warnings, 2 errors, 3 no log could be read, 64 usage. host is
/// asked only when the log read is the host's own (the Logfile of the settings and its rotated files).
int runHistory(const std::vector<std::string>& args, HostRecords& host, std::FILE* out, std::FILE* err);

}  // namespace koraxctl
